/*
 * Fills the health store from the service and shows what is in it. RunHealth syncs first when
 * asked to, then opens the store and prints it; SyncHealthStore does the fetching and takes its
 * client and log from the caller. The store holds one row per day and metric, which PrintHealth
 * gathers into one Day per date before it writes either a table, newest day first, or JSON lines,
 * oldest first. A sync that fails after sign-in is a warning, and the stored days are still shown.
 */
#include "cmd/pacedeck/health.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

#include "internal/garmin/health_sync.h"
#include "tether/credentials/mfa_code.h"
#include "tether/utils/json.h"

namespace pacedeck::cmd {

Clock SystemClock() {
  return [] { return tether::types::SystemNow().Local(); };
}

// Also returns false when SyncHealth itself gives an error. The single `now` supplies both the
// user's day and the fetch time, so the two agree even around midnight.
bool SyncHealthStore(garmin::GarminClient& client, const std::string& storagePath, int64_t days,
                     const tether::types::Time& now, garmin::Logger& log) {
  auto store = storage::OpenHealthStore(
      (std::filesystem::path(storagePath) / storage::kHealthFileName).string());
  if (!store) {
    log.Warnf("Health data not synced: %s", store.error().Text());
    return false;
  }
  garmin::HealthSyncOptions o;
  o.today = garmin::UserDay(now);
  o.days = days;
  o.fetchedAt = now.Unix();
  o.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // Holds references to `client` and `log`, which is enough because it is used within this call
  // alone.
  garmin::HealthFetch fetch = [&client, &log](const std::string& path) {
    return client.GetJSON(garmin::Context{}, path, &log);
  };
  auto report = garmin::SyncHealth(fetch, **store, o, &log);
  if (!report) {
    log.Warnf("Health data not synced: %s", report.error().Text());
    return false;
  }
  return true;
}

namespace {

// One date's rows by metric name. The pointers lead into the vector that PrintHealth read, so a
// Day must not outlive it.
struct Day {
  std::map<std::string, const storage::HealthRow*> m;
  bool provisional = false;
  // Nothing for a metric that is absent and for a row without a figure alike; a stored 0 stays 0.
  std::optional<double> num(const char* k) const {
    auto it = m.find(k);
    return it == m.end() ? std::nullopt : it->second->value;
  }
  std::string text(const char* k) const {
    auto it = m.find(k);
    return it == m.end() ? std::string() : it->second->text;
  }
};

// The night's HRV: the night's own average, else the statistics' one.
std::optional<double> NightHRV(const Day& d) {
  if (auto v = d.num("hrv_last_night_ms")) return v;
  return d.num("hrv_ms");
}

// The night's status; "baseline building" for a night read whole that has no baseline yet.
std::string HRVStatus(const Day& d) {
  // The missing baseline outranks the stored status: a night with 41 ms and "BALANCED" but no
  // lower baseline reads "baseline building". A day without any night rows gives an empty text.
  const bool night = d.m.contains("hrv_last_night_ms") || d.m.contains("hrv_status");
  if (night && !d.m.contains("hrv_baseline_low_ms")) return "baseline building";
  std::string s = d.text("hrv_status");
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Rounds to the nearest whole number, halves away from zero, so 71.5 gives "72". Absent figures
// show as "-", which keeps them apart from "0".
std::string Int(std::optional<double> v) {
  return v ? fmt::format("{}", std::llround(*v)) : std::string("-");
}

std::string HoursMinutes(std::optional<double> seconds) {
  if (!seconds) return "-";
  // Rounded to whole minutes before the split, so the minutes cannot reach 60: 28799 s becomes 480
  // min and prints "8:00", not "7:60".
  const int64_t m = std::llround(*seconds / 60);
  return fmt::format("{}:{:02}", m / 60, m % 60);
}

}  // namespace

void PrintHealth(std::ostream& out, const storage::HealthStore& store, int64_t today,
                 const HealthOptions& options) {
  // RunHealth refuses values outside this range, but other callers get them clamped. Both ends of
  // the range count, hence the + 1: 3 days up to 2024-03-01 start at 2024-02-28.
  const int64_t days = std::clamp<int64_t>(options.days, 1, garmin::kHealthMaxDays);
  const std::string from = garmin::HealthDayText(today - days + 1);
  const std::string to = garmin::HealthDayText(today);
  auto rows = store.Range(from, to);
  if (!rows) {
    out << "Failed to read the health data: " << rows.error().Text() << "\n";
    return;
  }
  std::map<std::string, Day> byDay;
  for (const auto& r : *rows) {
    Day& d = byDay[r.day];
    d.m[r.metric] = &r;
    // One provisional row marks the whole day.
    d.provisional = d.provisional || r.provisional;
  }
  if (options.json) {
    for (int64_t n = today - days + 1; n <= today; ++n) {
      const std::string day = garmin::HealthDayText(n);
      // Looking up with [] adds an empty Day for a date without rows, so each date in the range
      // gets its line. The table below relies on the same.
      const Day& d = byDay[day];
      // Absent figures become null instead of being left out, so the lines all have the same keys.
      auto v = [](std::optional<double> x) {
        return x ? tether::json::Value(*x) : tether::json::Value(nullptr);
      };
      auto t = [](const std::string& s) {
        return s.empty() ? tether::json::Value(nullptr) : tether::json::Value(s);
      };
      tether::json::Value o = tether::json::Value::object();
      o["date"] = day;
      o["provisional"] = d.provisional;
      o["resting_hr_bpm"] = v(d.num("resting_hr_bpm"));
      o["hrv_ms"] = v(NightHRV(d));
      o["hrv_status"] = t(HRVStatus(d));
      o["hrv_baseline_low_ms"] = v(d.num("hrv_baseline_low_ms"));
      o["hrv_baseline_high_ms"] = v(d.num("hrv_baseline_high_ms"));
      o["sleep_s"] = v(d.num("sleep_s"));
      o["sleep_score"] = v(d.num("sleep_score"));
      o["stress_avg"] = v(d.num("stress_avg"));
      o["body_battery_high"] = v(d.num("body_battery_high"));
      o["body_battery_low"] = v(d.num("body_battery_low"));
      o["steps"] = v(d.num("steps"));
      o["step_goal"] = v(d.num("step_goal"));
      o["weight_kg"] = v(d.num("weight_kg"));
      out << tether::json::Marshal(o) << "\n";
    }
    return;
  }
  out << fmt::format("{:<11} {:>4} {:>4} {:<17} {:>5} {:>5} {:>6} {:>7} {:>13} {:>6}\n", "Date",
                     "RHR", "HRV", "HRV status", "Sleep", "Score", "Stress", "Battery",
                     "Steps/goal", "kg");
  bool anyProvisional = false;
  for (int64_t n = today; n >= today - days + 1; --n) {
    const std::string day = garmin::HealthDayText(n);
    const Day& d = byDay[day];
    anyProvisional = anyProvisional || d.provisional;
    std::string battery = "-";
    // One known end is enough to show the pair, with the other as "-", for example "80/-".
    if (d.num("body_battery_high") || d.num("body_battery_low"))
      battery = Int(d.num("body_battery_high")) + "/" + Int(d.num("body_battery_low"));
    std::string steps = Int(d.num("steps"));
    // The goal is added when there are steps to compare with it; a goal alone leaves "-".
    if (d.num("steps") && d.num("step_goal")) steps += "/" + Int(d.num("step_goal"));
    std::string weight = "-";
    if (auto w = d.num("weight_kg")) weight = fmt::format("{:.1f}", *w);
    std::string status = HRVStatus(d);
    if (status.empty()) status = "-";
    // Same widths as the heading, so a change must be made in both. The date takes 10 of its 11
    // columns and leaves one for the asterisk.
    out << fmt::format("{:<11} {:>4} {:>4} {:<17} {:>5} {:>5} {:>6} {:>7} {:>13} {:>6}\n",
                       day + (d.provisional ? "*" : ""), Int(d.num("resting_hr_bpm")),
                       Int(NightHRV(d)), status, HoursMinutes(d.num("sleep_s")),
                       Int(d.num("sleep_score")), Int(d.num("stress_avg")), battery, steps, weight);
  }
  if (anyProvisional) out << "* provisional: may change until the watch has synced\n";
}

int RunHealth(std::ostream& out, const HealthOptions& options, const config::Environment& env,
              std::shared_ptr<const tether::Context> ctx, Clock clock) {
  garmin::CLILogger log(out);
  if (options.days < 1 || options.days > garmin::kHealthMaxDays) {
    log.Errorf("--days takes 1 to %d days", garmin::kHealthMaxDays);
    return 1;
  }
  auto cfg = config::Load(env);
  if (!cfg) {
    log.Errorf("Failed to load config: %s", cfg.error().Text());
    return 1;
  }
  // Read once, so the sync and the printing agree on which day is today even if midnight passes
  // between them.
  const tether::types::Time now = clock();
  if (options.sync) {
    garmin::Client client(cfg->Garmin.Username, cfg->Garmin.Password, cfg->StoragePath,
                          garmin::DefaultLibraryFactory(std::move(ctx)),
                          tether::credentials::MFACodeFor(tether::credentials::ProcessEnvironment(),
                                                          /*mayPrompt=*/true));
    if (auto st = client.Connect(&log); !st) {
      log.Errorf("Authentication failed: %s", st.error().Text());
      return 1;
    }
    // The result is not needed: a failure has been logged as a warning, and the days already
    // stored are still worth printing.
    SyncHealthStore(client, cfg->StoragePath, options.days, now, log);
  }
  const std::string path =
      (std::filesystem::path(cfg->StoragePath) / storage::kHealthFileName).string();
  // Having no store yet is not an error. With --json nothing is printed, since the hint would not
  // parse as JSON.
  if (!std::filesystem::exists(path)) {
    if (!options.json)
      out << "No health data stored yet: run `pacedeck sync` (or `pacedeck health --sync`)\n";
    return 0;
  }
  auto store = storage::OpenHealthStore(path);
  if (!store) {
    log.Errorf("%s", store.error().Text());
    return 1;
  }
  PrintHealth(out, **store, garmin::UserDay(now), options);
  return 0;
}

}  // namespace pacedeck::cmd
