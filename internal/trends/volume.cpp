/*
 * Turns activity rows into the bars of a volume chart and compares the current span with the one a
 * year earlier. Dates are plain day counts; the calendar helpers convert them to year, month and
 * day and back to find where a week, month or year starts and ends. ComputeVolume lays out
 * consecutive periods with those helpers, then sorts each matching row into its bar and into the
 * two comparison totals. ChangePercent and ChangeText read only those totals, so they need a
 * Volume that ComputeVolume has filled. The remaining functions translate between keys, enum
 * values and shown text.
 */
#include "internal/trends/volume.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <unordered_set>

namespace pacedeck::trends {
namespace {

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Ymd {
  int y;
  unsigned m, d;
};

Ymd civil(Day day) {
  Ymd c{};
  tether::types::CivilFromDays(day, c.y, c.m, c.d);
  return c;
}

Day fromCivil(int y, unsigned m, unsigned d) {
  return static_cast<Day>(tether::types::DaysFromCivil(y, m, d));
}

// Months since year 0: the index of a month bar.
int monthNumber(Day d) {
  const Ymd c = civil(d);
  // January is 0 within its year, so May 2025 gives 2025 * 12 + 4 = 24304; ComputeVolume undoes
  // this with / 12 and % 12 + 1.
  return c.y * 12 + static_cast<int>(c.m) - 1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, which a plain char can hold, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Day WeekStart(Day d) {
  // 1970-01-01 was a Thursday: three days after a Monday.
  const int monday = ((d + 3) % 7 + 7) % 7;
  // The second modulo above keeps the offset in 0..6 for days before 1970: day -4, a Sunday, has
  // offset 6 and gives Monday -10.
  return d - monday;
}

Day MonthStart(Day d) {
  const Ymd c = civil(d);
  return fromCivil(c.y, c.m, 1);
}

Day YearStart(Day d) { return fromCivil(civil(d).y, 1, 1); }

Day PeriodStart(Period p, Day d) {
  switch (p) {
    case Period::Week:
      return WeekStart(d);
    case Period::Month:
      return MonthStart(d);
    case Period::Year:
      return YearStart(d);
  }
  return d;
}

Day NextStart(Period p, Day d) {
  const Ymd c = civil(d);
  switch (p) {
    case Period::Week:
      return WeekStart(d) + 7;
    case Period::Month:
      // December has no month 13 to step to, so it carries into January of the next year.
      return c.m == 12 ? fromCivil(c.y + 1, 1, 1) : fromCivil(c.y, c.m + 1, 1);
    case Period::Year:
      return fromCivil(c.y + 1, 1, 1);
  }
  return d + 1;
}

Day YearEarlier(Day d) {
  const Ymd c = civil(d);
  // The year before a leap year is never one itself, so 29 February has no counterpart there.
  return fromCivil(c.y - 1, c.m, c.m == 2 && c.d == 29 ? 28 : c.d);
}

std::string DayText(Day d) {
  const Ymd c = civil(d);
  return fmt::format("{:04d}-{:02d}-{:02d}", c.y, c.m, c.d);
}

IsoWeek IsoWeekOf(Day d) {
  // The week belongs to the year of its Thursday.
  const Day thursday = WeekStart(d) + 3;
  const int year = civil(thursday).y;
  // For Monday 2024-12-30 the Thursday is 2025-01-02, one day into 2025, so the result is week 1
  // of 2025.
  return {year, (thursday - fromCivil(year, 1, 1)) / 7 + 1};
}

std::string PeriodLabel(Period p, Day start) {
  const Ymd c = civil(start);
  switch (p) {
    case Period::Week:
      return fmt::format("{} {}", c.d, kMonthNames[c.m - 1]);
    case Period::Month:
      return fmt::format("{} {}", kMonthNames[c.m - 1], c.y);
    case Period::Year:
      return fmt::format("{}", c.y);
  }
  return {};
}

std::string SportName(std::string_view key) {
  static const std::map<std::string, std::string, std::less<>> kNames = {
      {"lap_swimming", "Pool swimming"},
      {"open_water_swimming", "Open water swimming"},
      {"strength_training", "Strength training"},
      {"hiit", "HIIT"},
  };
  // Returning here also guarantees that out[0] exists when the first letter is raised below.
  if (key.empty()) return "Other";
  if (auto it = kNames.find(key); it != kNames.end()) return it->second;
  std::string out;
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters become '?', so a key cannot carry terminal commands or line breaks into
    // the shown text.
    out += c == '_' ? ' ' : (std::iscntrl(u) != 0 ? '?' : c);
  }
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::vector<std::string> SportsOf(const std::vector<Row>& rows) {
  // The views point into the strings of the rows, which must stay unchanged until the keys are
  // copied below.
  std::unordered_set<std::string_view> keys;
  for (const Row& r : rows) keys.insert(r.sport);
  std::map<std::string, std::string> byName;  // shown name to key
  for (std::string_view key : keys) byName.emplace(SportName(key), std::string(key));
  std::vector<std::string> out;
  for (auto& [name, key] : byName) out.push_back(key);
  return out;
}

std::optional<std::string> FindSport(const std::vector<Row>& rows, std::string_view name) {
  const std::string want = lower(name);
  for (const std::string& key : SportsOf(rows)) {
    // The key is returned as the rows spell it, because ComputeVolume compares sports exactly.
    if (lower(key) == want || lower(SportName(key)) == want) return key;
  }
  return std::nullopt;
}

double ValueOf(Measure m, const Row& r) {
  switch (m) {
    case Measure::Distance:
      return r.distance / 1000;
    case Measure::Time:
      return r.duration;
    case Measure::Elevation:
      return r.elevation;
    case Measure::Count:
      return 1;
  }
  return 0;
}

std::string FormatValue(Measure m, double v) {
  switch (m) {
    case Measure::Distance:
      return fmt::format("{:.1f} km", v);
    case Measure::Time: {
      // Rounding to whole minutes comes before the split: 3599 s becomes 60 minutes and reads
      // "1:00 h", where rounding the remainder alone could give "0:60 h".
      const auto minutes = static_cast<int64_t>(std::llround(v / 60));
      return fmt::format("{}:{:02d} h", minutes / 60, minutes % 60);
    }
    case Measure::Elevation:
      return fmt::format("{:.0f} m", v);
    case Measure::Count:
      return fmt::format("{:.0f}", v);
  }
  return {};
}

std::string_view MeasureName(Measure m) {
  switch (m) {
    case Measure::Distance:
      return "distance";
    case Measure::Time:
      return "time";
    case Measure::Elevation:
      return "elevation";
    case Measure::Count:
      return "count";
  }
  return {};
}

std::string_view MeasureUnit(Measure m) {
  switch (m) {
    case Measure::Distance:
      return "km";
    case Measure::Time:
      return "s";
    case Measure::Elevation:
      return "m";
    case Measure::Count:
      return "";
  }
  return {};
}

std::string_view PeriodName(Period p) {
  switch (p) {
    case Period::Week:
      return "week";
    case Period::Month:
      return "month";
    case Period::Year:
      return "year";
  }
  return {};
}

std::optional<Measure> ParseMeasure(std::string_view s) {
  // Matching against MeasureName keeps parsing and printing in step; it is case-sensitive, and a
  // new measure must be added to this list to be accepted.
  for (Measure m : {Measure::Distance, Measure::Time, Measure::Elevation, Measure::Count}) {
    if (MeasureName(m) == s) return m;
  }
  return std::nullopt;
}

std::optional<Period> ParsePeriod(std::string_view s) {
  for (Period p : {Period::Week, Period::Month, Period::Year}) {
    if (PeriodName(p) == s) return p;
  }
  return std::nullopt;
}

// Works in two passes: the bars are laid out first, empty ones included, and only then are rows
// added, so rows may come in any order.
Volume ComputeVolume(const std::vector<Row>& rows, const Query& q, Day today) {
  Volume v;
  v.query = q;
  const bool all = q.sport.empty();
  const auto counts = [&](const Row& r) { return all || r.sport == q.sport; };
  const Day current = PeriodStart(q.period, today);
  Day first = current;
  switch (q.period) {
    case Period::Week:
      first = current - 7 * (kWeeks - 1);
      break;
    case Period::Month: {
      // For May 2025 with 12 months, 24304 - 11 = 24293, which is year 2024 and remainder 5: June
      // 2024.
      const int n = monthNumber(current) - (kMonths - 1);
      first = fromCivil(n / 12, static_cast<unsigned>(n % 12) + 1, 1);
      break;
    }
    case Period::Year:
      for (const Row& r : rows) {
        // Rows dated after today cannot move the start; with no matching row it stays at the
        // current year, which gives a single bar.
        if (counts(r) && r.day <= today) first = std::min(first, YearStart(r.day));
      }
      break;
  }
  // Since first is never after current, at least one bar is made, which back() and the division
  // for the mean rely on.
  for (Day d = first; d <= current; d = NextStart(q.period, d)) {
    Bar b;
    b.first = d;
    b.last = NextStart(q.period, d) - 1;
    b.label = PeriodLabel(q.period, d);
    b.running = d == current;
    v.bars.push_back(std::move(b));
  }
  const Day end = v.bars.back().last;
  std::vector<Day> starts;
  for (const Bar& b : v.bars) starts.push_back(b.first);
  if (q.period == Period::Year) {
    v.spanFirst = current;
  } else {
    v.spanFirst = first;
  }
  v.spanLast = today;
  // 364 days are exactly 52 weeks, so the earlier span starts on a Monday too and covers the same
  // weekdays; a calendar year back would shift them.
  v.earlierFirst = q.period == Period::Week ? v.spanFirst - 364 : YearEarlier(v.spanFirst);
  v.earlierLast = q.period == Period::Week ? v.spanLast - 364 : YearEarlier(v.spanLast);
  for (const Row& r : rows) {
    if (!counts(r)) continue;
    const double value = ValueOf(q.measure, r);
    if (r.day >= v.spanFirst && r.day <= v.spanLast) v.spanTotal += value;
    if (r.day >= v.earlierFirst && r.day <= v.earlierLast) v.earlierTotal += value;
    // This check must follow the two span totals: in the week and month views the earlier span
    // lies before the first bar, and its rows would otherwise be skipped.
    if (r.day < first || r.day > end) continue;
    // Finds the last start not after the row's day: with starts 0, 7 and 14, day 9 gives position
    // 2, less one is bar 1. The starts are ascending, and the check above rules out a position
    // before the first.
    const auto at = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), r.day) -
                                        starts.begin() - 1);
    v.bars[at].value += value;
    v.bars[at].activities += 1;
  }
  for (const Bar& b : v.bars) {
    v.total += b.value;
    v.max = std::max(v.max, b.value);
  }
  // Empty bars and the unfinished current period count in the divisor.
  v.mean = v.total / static_cast<double>(v.bars.size());
  return v;
}

std::optional<double> ChangePercent(const Volume& v) {
  // Written as a negation so that NaN is turned away along with zero, which could not be divided
  // by.
  if (!(v.earlierTotal > 0)) return std::nullopt;
  return (v.spanTotal - v.earlierTotal) / v.earlierTotal * 100;
}

std::string ChangeText(const Volume& v) {
  const auto change = ChangePercent(v);
  if (!change) return "nothing a year earlier";
  const auto rounded = static_cast<int64_t>(std::llround(*change));
  // A negative number brings its own sign, so only the plus is added; a change of -0.4 rounds to 0
  // and reads "+0%".
  return fmt::format("{}{}% on last year", rounded >= 0 ? "+" : "", rounded);
}

}  // namespace pacedeck::trends
