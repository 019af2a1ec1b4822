#include "cmd/pacedeck/trends.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "internal/storage/activities.h"
#include "internal/trends/rows.h"
#include "tether/utils/json.h"

namespace pacedeck::cmd {
namespace {

using tether::json::Value;

constexpr int kBarWidth = 40;

// The stored rows, with those no activity can have left out and said on `err`.
tether::Result<std::vector<trends::Row>> storedRows(const config::Environment& env,
                                                    std::ostream& err) {
  auto cfg = config::Load(env);
  if (!cfg) return tether::Fail(tether::Error::Wrap("failed to load config: ", cfg.error()));
  for (const std::string& w : cfg->Warnings) err << "Warning: " << w << "\n";
  const storage::ActivityStorage store = storage::NewActivityStorage(cfg->StoragePath);
  auto rows = trends::LoadRows(store);
  if (!rows) {
    return tether::Fail(tether::Error::Wrap("cannot read the stored activities: ", rows.error()));
  }
  for (const std::string& note : trends::NotesForLog(trends::DropImplausible(*rows)))
    err << "Note: " << note << "\n";
  return rows;
}

// The sport `name` stands for; an error naming the sports there are when none.
tether::Result<std::string> chosenSport(const std::vector<trends::Row>& rows,
                                        const std::string& name) {
  if (name.empty()) return std::string();
  if (auto key = trends::FindSport(rows, name)) return *key;
  std::string known;
  for (const std::string& key : trends::SportsOf(rows))
    known += (known.empty() ? "" : ", ") + trends::SportName(key);
  return tether::Fail(tether::Error::New(
      fmt::format("no stored activity is of the sport \"{}\" ({})", name,
                  known.empty() ? "the store is empty" : "the store has: " + known)));
}

std::string valueKey(trends::Measure m) {
  const std::string_view unit = trends::MeasureUnit(m);
  return unit.empty() ? std::string(trends::MeasureName(m))
                      : fmt::format("{}_{}", trends::MeasureName(m), unit);
}

// Rounded as far as the unit makes sense: metres, seconds.
double keyValue(trends::Measure m, double v) {
  switch (m) {
    case trends::Measure::Distance:
      return std::round(v * 1000) / 1000;
    case trends::Measure::Time:
      return std::round(v);
    case trends::Measure::Elevation:
      return std::round(v * 10) / 10;
    case trends::Measure::Count:
      return v;
  }
  return v;
}

std::string sportTitle(const std::string& key) {
  return key.empty() ? std::string("all sports") : trends::SportName(key);
}

}  // namespace

std::string TrendsTable(const trends::Volume& v) {
  const trends::Measure m = v.query.measure;
  std::string name(trends::MeasureName(m));
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  std::string out = fmt::format("{} per {}, {}\n", name, trends::PeriodName(v.query.period),
                                sportTitle(v.query.sport));
  for (const trends::Bar& b : v.bars) {
    const int len = v.max > 0 ? static_cast<int>(std::lround(b.value / v.max * kBarWidth)) : 0;
    std::string bar;
    for (int i = 0; i < len; ++i) bar += "█";
    out += fmt::format("{:>8}  {:>10}  {}{}\n", b.label, trends::FormatValue(m, b.value), bar,
                       b.running ? (len > 0 ? " (running)" : "(running)") : "");
  }
  out += fmt::format("Total {}, mean {} per {}, {}", trends::FormatValue(m, v.total),
                     trends::FormatValue(m, v.mean), trends::PeriodName(v.query.period),
                     trends::ChangeText(v));
  out += fmt::format(" ({} to {}: {}; a year earlier: {})\n", trends::DayText(v.spanFirst),
                     trends::DayText(v.spanLast), trends::FormatValue(m, v.spanTotal),
                     trends::FormatValue(m, v.earlierTotal));
  return out;
}

std::string TrendsJSON(const trends::Volume& v) {
  const trends::Measure m = v.query.measure;
  const std::string key = valueKey(m);
  Value bars = Value::array();
  for (const trends::Bar& b : v.bars) {
    bars.push_back({{"label", b.label},
                    {"first", trends::DayText(b.first)},
                    {"last", trends::DayText(b.last)},
                    {"running", b.running},
                    {"activities", b.activities},
                    {key, keyValue(m, b.value)}});
  }
  Value o = Value::object();
  o["period"] = trends::PeriodName(v.query.period);
  o["measure"] = trends::MeasureName(m);
  o["sport"] = v.query.sport.empty() ? Value(nullptr) : Value(v.query.sport);
  o["bars"] = bars;
  o["total_" + key] = keyValue(m, v.total);
  o["mean_" + key] = keyValue(m, v.mean);
  o["span"] = {{"first", trends::DayText(v.spanFirst)},
               {"last", trends::DayText(v.spanLast)},
               {key, keyValue(m, v.spanTotal)}};
  o["year_earlier"] = {{"first", trends::DayText(v.earlierFirst)},
                       {"last", trends::DayText(v.earlierLast)},
                       {key, keyValue(m, v.earlierTotal)}};
  const auto change = trends::ChangePercent(v);
  o["change_percent"] = change ? Value(std::round(*change * 10) / 10) : Value(nullptr);
  return tether::json::MarshalIndent(o) + "\n";
}

std::string RecordsTable(const std::vector<trends::Best>& bests) {
  if (bests.empty()) return "No personal bests yet: no activity is stored.\n";
  std::string out;
  std::string sport = "\x01";  // none yet
  for (const trends::Best& b : bests) {
    if (b.sport != sport) {
      sport = b.sport;
      out += (out.empty() ? "" : "\n") + trends::SportName(sport) + "\n";
    }
    out += fmt::format("  {:<48} {:>10}  {}  {} ({})\n", trends::BestTitle(b), trends::BestValue(b),
                       trends::DayText(b.row.day), b.row.name, b.row.id);
  }
  return out;
}

std::string RecordsJSON(const std::vector<trends::Best>& bests) {
  Value list = Value::array();
  for (const trends::Best& b : bests) {
    const std::string key = trends::BestKey(b.kind);
    const double v = trends::BestKeyValue(b);
    list.push_back({{"sport", b.sport},
                    {"sport_name", trends::SportName(b.sport)},
                    {"record", trends::BestTitle(b)},
                    {key, std::round(v * 1000) / 1000},
                    {"date", trends::DayText(b.row.day)},
                    {"activity_id", b.row.id},
                    {"activity_name", b.row.name}});
  }
  return tether::json::MarshalIndent(Value{{"records", list}}) + "\n";
}

int RunTrends(const TrendsOptions& options, std::ostream& out, std::ostream& err,
              const config::Environment& env, const tether::types::Clock& now) {
  const auto period = trends::ParsePeriod(options.Period);
  const auto measure = trends::ParseMeasure(options.Measure);
  if (!period || !measure) {
    err << "Error: --period takes week, month or year; --measure distance, time, elevation or "
           "count\n";
    return 1;
  }
  auto rows = storedRows(env, err);
  if (!rows) {
    err << "Error: " << rows.error().Text() << "\n";
    return 1;
  }
  auto sport = chosenSport(*rows, options.Sport);
  if (!sport) {
    err << "Error: " << sport.error().Text() << "\n";
    return 1;
  }
  const trends::Volume v =
      trends::ComputeVolume(*rows, {*period, *measure, *sport}, trends::Today(now()));
  out << (options.JSON ? TrendsJSON(v) : TrendsTable(v));
  return 0;
}

int RunRecords(const RecordsOptions& options, std::ostream& out, std::ostream& err,
               const config::Environment& env) {
  auto rows = storedRows(env, err);
  if (!rows) {
    err << "Error: " << rows.error().Text() << "\n";
    return 1;
  }
  auto sport = chosenSport(*rows, options.Sport);
  if (!sport) {
    err << "Error: " << sport.error().Text() << "\n";
    return 1;
  }
  if (!sport->empty())
    std::erase_if(*rows, [&](const trends::Row& r) { return r.sport != *sport; });
  const auto bests = trends::PersonalBests(*rows);
  out << (options.JSON ? RecordsJSON(bests) : RecordsTable(bests));
  return 0;
}

}  // namespace pacedeck::cmd
