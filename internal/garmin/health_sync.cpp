/*
 * Brings the stored daily health figures up to date, asking for days that are missing or may still
 * change. SyncHealth fixes the first day of the window and saves it, then takes one HealthRun
 * through the range kinds, the weight and two per-day details. Each step asks the store which days
 * are due, fetches them newest first, and puts rows and covered days into one batch. A failed
 * request, an answer of the wrong shape or a failed write leaves its days due for a later run,
 * while failing to read the coverage ends the sync.
 */
#include "internal/garmin/health_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "tether/data/body_battery.h"
#include "tether/data/hrv.h"
#include "tether/data/weight.h"
#include "tether/stats/kinds.h"
#include "tether/stats/paging.h"
#include "tether/types/date.h"
#include "tether/utils/camel_to_snake.h"

namespace pacedeck::garmin {

namespace json = tether::json;

// Civil-day conversions after H. Hinnant's algorithms (proleptic Gregorian calendar).
std::optional<int64_t> HealthDayNumber(std::string_view s) {
  // Only the first ten characters are read, so a date followed by a time of day is accepted too.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto num = [&](size_t at, size_t n) -> int64_t {
    int64_t v = 0;
    for (size_t i = at; i < at + n; ++i) {
      // A character that is no digit makes the whole number -1, which the range checks below
      // refuse for year, month and day alike.
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const int64_t y0 = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (y0 < 0 || m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y0 % 4 == 0 && y0 % 100 != 0) || y0 % 400 == 0;
  // The month was checked above, so the index stays within the table. For example, 2024-02-29
  // passes against 28 + 1, while 2026-02-29 is refused against 28.
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  // Years are counted from March, which puts the leap day at the end of the year, so January and
  // February belong to the year before. For 2026-01-01 this gives y = 2025, era 5, yoe 25, doy 306
  // and doe 9437.
  const int64_t y = m <= 2 ? y0 - 1 : y0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01,
  // which becomes day 0. The example above ends as 5 * 146097 + 9437 - 719468 = 20454.
  return era * 146097 + doe - 719468;
}

// The inverse of HealthDayNumber: day 20454 gives era 5, doe 9437, yoe 25, doy 306 and mp 10,
// hence 2026-01-01. The zero-padded form has to stay as it is, since these texts are the keys by
// which days are looked up in the store's coverage.
std::string HealthDayText(int64_t z) {
  z += 719468;
  // Division rounds towards zero, so a negative count is shifted first to land in the era before.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365; without that, the last days of a long era
  // would fall into the wrong year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

int64_t UserDay(const tether::types::Time& now) {
  return HealthDayNumber(tether::types::DateText(now)).value_or(0);
}

namespace {

Logger& OrNoop(Logger* logger) {
  // One shared instance that lives as long as the program, so the returned reference stays valid
  // for any caller.
  static NoopLogger noop;
  return logger != nullptr ? *logger : noop;
}

// Midnight UTC of the day, the form in which the path builders take a date.
tether::types::Time DayTime(int64_t day) { return tether::types::Time::FromUnix(day * 86400); }

// A figure the service sent; nothing for null, a text, or a negative marker (-1: not enough
// data, -2: off the wrist).
std::optional<double> Figure(const json::Value& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // Zero passes as a real figure; only values below it are treated as markers.
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

// Which metric comes from which member of a range entry.
struct RangeKind {
  const char* kind;                                          // the statistics' kind name
  std::vector<std::pair<const char*, const char*>> metrics;  // metric <- member
};

// The kind names do double duty: they find the service's path among the statistics and they are
// the names under which coverage is stored. Renaming one would make its whole window due again.
const std::vector<RangeKind>& RangeKinds() {
  static const std::vector<RangeKind> kKinds = {
      {"sleep",
       {{"sleep_s", "total_sleep_time"},
        {"sleep_score", "sleep_score"},
        {"sleep_deep_s", "deep_sleep_time"},
        {"sleep_light_s", "light_sleep_time"},
        {"sleep_rem_s", "rem_sleep_time"},
        {"sleep_awake_s", "awake_time"}}},
      {"hrv", {{"resting_hr_bpm", "resting_hr"}, {"hrv_ms", "hrv"}}},
      {"stress", {{"stress_avg", "overall_stress_level"}}},
      {"steps", {{"steps", "total_steps"}, {"step_goal", "step_goal"}}},
      {"intensity",
       {{"intensity_moderate_min", "moderate_intensity"},
        {"intensity_vigorous_min", "vigorous_intensity"}}},
  };
  return kKinds;
}

// The state of one sync: the counters and the error that ends it, shared by the steps that run one
// after another. It keeps references to what it is given, so the fetch function, the store, the
// options and the logger must outlive it.
class HealthRun {
 public:
  HealthRun(const HealthFetch& fetch, storage::HealthStore& store, const HealthSyncOptions& o,
            Logger& log)
      : fetch_(fetch), store_(store), o_(o), log_(log) {}

  bool stopped() const { return o_.stopRequested && o_.stopRequested(); }
  // True for the newest kHealthProvisionalDays days, today included. With a value of 3 and today
  // as day 100, days 98 to 100 are provisional, and they are fetched again even when already
  // stored.
  bool provisional(int64_t day) const { return day > o_.today - kHealthProvisionalDays; }

  // One GET, paced, tried again after a wait while the service says 429.
  tether::Result<json::Value> Get(const std::string& path) {
    std::chrono::milliseconds wait = kHealthBackoff;
    for (int attempt = 0;; ++attempt) {
      // The gap precedes each request but the first of the run, and it adds to the back-off wait
      // when a request is repeated.
      if (report.requests > 0 && o_.sleep) o_.sleep(kHealthRequestGap);
      ++report.requests;
      auto answer = fetch_(path);
      // Other errors go straight back to the caller. A 429 is returned as well once
      // kHealthRetriesOn429 repeats are spent, so at most that many plus one requests are made,
      // with the wait doubling between them.
      if (answer || answer.error().StatusCode() != 429 || attempt >= kHealthRetriesOn429)
        return answer;
      log_.Warnf("The service asks to slow down (429); waiting %d ms", wait.count());
      if (o_.sleep) o_.sleep(wait);
      wait *= 2;
    }
  }

  // Days from `from` to the user's today still to fetch for `kind`: not asked for yet, or
  // asked for while provisional. Newest first.
  tether::Result<std::vector<int64_t>> Due(const std::string& kind, int64_t from) {
    auto covered = store_.Covered(kind, HealthDayText(from), HealthDayText(o_.today));
    if (!covered) return tether::Fail(covered.error());
    std::vector<int64_t> due;
    for (int64_t d = o_.today; d >= from; --d) {
      auto it = covered->find(HealthDayText(d));
      // The stored flag says whether the day was provisional when it was fetched. Once a fetch has
      // stored it as settled, the day is not due any more.
      if (it == covered->end() || it->second) due.push_back(d);
    }
    return due;
  }

  void Store(storage::HealthBatch& batch) {
    // Days are marked as covered by the same batch that carries their rows. When the write fails,
    // nothing is added to the stored count, and one failure stands for the whole batch, however
    // many days it has.
    batch.fetchedAt = o_.fetchedAt;
    if (auto st = store_.Put(batch); !st) {
      log_.Warnf("Health: %s not stored (tried again next time): %s", batch.kind,
                 st.error().Text());
      ++report.failures;
      return;
    }
    report.daysStored += static_cast<int64_t>(batch.days.size());
  }

  void Skip(const std::string& kind, const std::string& first, const std::string& last,
            const std::string& why) {
    log_.Warnf("Health: %s of %s to %s skipped (tried again next time): %s", kind, first, last,
               why);
    ++report.failures;
  }

  // Counts the days worked through, whether or not they were stored, so the line reaches its total
  // even when pages were skipped.
  void Progress(const std::string& kind, int64_t done, int64_t total) {
    const std::string line = fmt::format("Health: {} {}/{} days", kind, done, total);
    log_.Infof("%s", line);
    if (o_.progress) o_.progress(line);
  }

  // Pages of `kHealthPageDays` days, the newest first, each ending at the newest day still
  // due; `page` fetches one and fills the batch.
  void Pages(const std::string& kind, int64_t from,
             const std::function<bool(int64_t start, int64_t end, storage::HealthBatch&)>& page) {
    auto due = Due(kind, from);
    if (!due) {
      // Without the coverage there is no telling what is due; SyncHealth sees the error and starts
      // no further kind.
      error = due.error();
      return;
    }
    const auto total = static_cast<int64_t>(due->size());
    int64_t done = 0;
    size_t i = 0;
    while (i < due->size() && !stopped()) {
      const int64_t end = (*due)[i];
      // Relies on the due days being in descending order. If a page held 7 days and 100, 99, 98
      // and 90 were due, the first page would end at 100 with 94 as its lowest day, take the first
      // three and start at 98; day 90 would open the next page.
      const int64_t lowest = std::max(from, end - kHealthPageDays + 1);
      size_t next = i;
      while (next < due->size() && (*due)[next] >= lowest) ++next;
      // Down to the oldest day due, not further: settled days are not asked for again.
      const int64_t start = (*due)[next - 1];
      storage::HealthBatch batch;
      batch.kind = kind;
      // Each day of the range is marked, including days for which the answer turns out to hold
      // nothing, since otherwise empty days would be asked for on each run. Settled days lying
      // between two due ones are covered anew too.
      for (int64_t d = start; d <= end; ++d) batch.days[HealthDayText(d)] = provisional(d);
      if (page(start, end, batch)) {
        Store(batch);
      }
      done += static_cast<int64_t>(next - i);
      i = next;
      Progress(kind, done, total);
    }
  }

  // The answer of a range as its entries, or why it is of the wrong shape.
  std::optional<std::vector<json::Value>> Entries(const json::Value& answer,
                                                  const std::string& kind, int64_t start,
                                                  int64_t end) {
    // A null answer means the service has nothing for these days: an empty list, so the page is
    // stored as covered. Any other value that is no list is a failure, and its days stay due.
    if (answer.is_null()) return std::vector<json::Value>{};
    if (!answer.is_array()) {
      Skip(kind, HealthDayText(start), HealthDayText(end), "the answer is not a list");
      return std::nullopt;
    }
    return tether::stats::FlattenEntries(answer);
  }

  void RangeKindSync(const RangeKind& k, int64_t from) {
    const auto* stats = tether::stats::FindKind(k.kind);
    if (stats == nullptr) return;
    // Returning false keeps the page from being stored, so its days remain due; returning true
    // stores it even without a single row.
    Pages(k.kind, from, [&](int64_t start, int64_t end, storage::HealthBatch& batch) {
      auto path = tether::stats::PagePath(stats->path, DayTime(end), end - start + 1);
      if (!path) return false;
      auto answer = Get(*path);
      if (!answer) {
        Skip(k.kind, HealthDayText(start), HealthDayText(end), answer.error().Text());
        return false;
      }
      auto entries = Entries(*answer, k.kind, start, end);
      if (!entries) return false;
      for (const json::Value& e : *entries) {
        // An entry without a readable date is passed over alone and does not cost the page its
        // other entries.
        if (!e.is_object()) continue;
        auto date = e.find("calendar_date");
        if (date == e.end() || !date->is_string()) continue;
        auto day = HealthDayNumber(date->get<std::string>());
        if (!day) continue;
        // The entry's full JSON goes with each figure taken from it, so one sleep entry can yield
        // up to six rows with the same raw text.
        const std::string raw = json::Marshal(e);
        for (const auto& [metric, member] : k.metrics) {
          if (auto v = Figure(e, member)) {
            batch.rows.push_back(storage::HealthRow::Figure(HealthDayText(*day), metric, *v, raw));
          }
        }
      }
      return true;
    });
  }

  void WeightSync(int64_t from) {
    Pages("weight", from, [&](int64_t start, int64_t end, storage::HealthBatch& batch) {
      auto path = tether::data::WeightPath(DayTime(end), end - start + 1);
      if (!path) return false;
      auto answer = Get(*path);
      if (!answer) {
        Skip("weight", HealthDayText(start), HealthDayText(end), answer.error().Text());
        return false;
      }
      // No weigh-ins in this range is a valid result, so the days are stored as covered.
      if (answer->is_null()) return true;
      tether::data::WeightData w;
      if (!answer->is_object()) {
        Skip("weight", HealthDayText(start), HealthDayText(end), "the answer is not an object");
        return false;
      }
      if (auto st = tether::data::Decode(tether::utils::CamelToSnakeDict(*answer), w); !st) {
        Skip("weight", HealthDayText(start), HealthDayText(end), st.error().Text());
        return false;
      }
      // The last weigh-in of a day stands for it.
      std::map<std::string, std::pair<int64_t, double>> byDay;
      for (const auto& e : w.DateWeightList) {
        if (e.CalendarDate.absent() || !e.Figures.WeightKg) continue;
        const std::string day = tether::types::DateText(e.CalendarDate.time());
        const int64_t at = e.TimestampGMT.time().Unix();
        auto it = byDay.find(day);
        // With "at or after", the later entry in the list wins when two carry the same time.
        // Weigh-ins at 07:00 and 21:00 leave the 21:00 one, in whichever order they arrive.
        if (it == byDay.end() || at >= it->second.first) byDay[day] = {at, *e.Figures.WeightKg};
      }
      // Unlike the range kinds, each weight row carries the whole page's answer, in the service's
      // own member names.
      const std::string raw = json::Marshal(*answer);
      for (const auto& [day, v] : byDay)
        batch.rows.push_back(storage::HealthRow::Figure(day, "weight_kg", v.second, raw));
      return true;
    });
  }

  // One request per day for the last week's details.
  void DaySync(
      const std::string& kind, const std::function<std::string(int64_t day)>& pathOf,
      const std::function<bool(const json::Value&, int64_t day, storage::HealthBatch&)>& read) {
    // This window is independent of the longer one used for the range kinds: the last
    // kHealthDetailDays days, today included.
    const int64_t from = o_.today - kHealthDetailDays + 1;
    auto due = Due(kind, from);
    if (!due) {
      error = due.error();
      return;
    }
    int64_t done = 0;
    for (int64_t day : *due) {
      if (stopped()) break;
      const std::string text = HealthDayText(day);
      storage::HealthBatch batch;
      batch.kind = kind;
      batch.days[text] = provisional(day);
      auto answer = Get(pathOf(day));
      // The service says 404 for a night it has nothing of.
      if (!answer && answer.error().StatusCode() == 404) answer = json::Value();
      if (!answer) {
        Skip(kind, text, text, answer.error().Text());
      } else if (!answer->is_null() && !answer->is_object()) {
        Skip(kind, text, text, "the answer is not an object");
      } else if (answer->is_null() || read(*answer, day, batch)) {
        Store(batch);
      }
      Progress(kind, ++done, static_cast<int64_t>(due->size()));
    }
  }

  // Stored under "hrv_night", apart from the range kind "hrv", so the coverage of one does not
  // hide days still missing in the other.
  bool ReadHRVNight(const json::Value& answer, int64_t day, storage::HealthBatch& batch) {
    const std::string text = HealthDayText(day);
    tether::data::HRVData hrv;
    if (auto st = tether::data::Decode(tether::utils::CamelToSnakeDict(answer), hrv); !st) {
      Skip("hrv_night", text, text, st.error().Text());
      return false;
    }
    const std::string raw = json::Marshal(answer);
    const auto& s = hrv.HRVSummary;
    auto add = [&](const char* metric, std::optional<double> v) {
      // Absent and negative values give no row, so a night with partial data keeps the figures it
      // has.
      if (v && *v >= 0) batch.rows.push_back(storage::HealthRow::Figure(text, metric, *v, raw));
    };
    auto num = [](const std::optional<int64_t>& v) {
      return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
    };
    add("hrv_last_night_ms", num(s.LastNightAvg));
    add("hrv_weekly_ms", num(s.WeeklyAvg));
    if (s.Baseline) {
      add("hrv_baseline_low_ms", num(s.Baseline->BalancedLow));
      add("hrv_baseline_high_ms", num(s.Baseline->BalancedUpper));
    }
    // The status is a word and not a number, so it is stored as a qualifier.
    if (s.Status && !s.Status->empty())
      batch.rows.push_back(storage::HealthRow::Qualifier(text, "hrv_status", *s.Status, raw));
    return true;
  }

  // Reduces the day's series of readings to its highest and lowest level. It reads the answer with
  // the service's own member names, without the conversion the HRV reader makes.
  bool ReadBodyBattery(const json::Value& answer, int64_t day, storage::HealthBatch& batch) {
    const std::string text = HealthDayText(day);
    // The column of the level, as the answer's descriptors say (the service's order else).
    size_t column = 2;
    if (auto d = answer.find("bodyBatteryValueDescriptorsDTOList");
        d != answer.end() && d->is_array()) {
      for (const auto& e : *d) {
        if (e.is_object() && e.value("bodyBatteryValueDescriptorKey", "") == "bodyBatteryLevel" &&
            e.contains("bodyBatteryValueDescriptorIndex") &&
            e["bodyBatteryValueDescriptorIndex"].is_number_unsigned())
          column = e["bodyBatteryValueDescriptorIndex"].get<size_t>();
      }
    }
    std::optional<double> high, low;
    if (auto rows = answer.find("bodyBatteryValuesArray"); rows != answer.end()) {
      if (!rows->is_array() && !rows->is_null()) {
        Skip("body_battery", text, text, "the body battery values are not a list");
        return false;
      }
      if (rows->is_array()) {
        for (const auto& r : *rows) {
          // Rows too short for the column or without a number there are passed over. With column
          // 2, rows whose third values are 40, null and 75 give a high of 75 and a low of 40.
          if (!r.is_array() || r.size() <= column || !r[column].is_number()) continue;
          const double v = r[column].get<double>();
          if (!std::isfinite(v) || v < 0) continue;
          // The first reading stands in for the missing extreme, so both start from a real value;
          // with no usable reading they stay empty and give no row.
          high = std::max(high.value_or(v), v);
          low = std::min(low.value_or(v), v);
        }
      }
    }
    const std::string raw = json::Marshal(answer);
    auto add = [&](const char* metric, std::optional<double> v) {
      if (v) batch.rows.push_back(storage::HealthRow::Figure(text, metric, *v, raw));
    };
    add("body_battery_high", high);
    add("body_battery_low", low);
    add("stress_max", Figure(answer, "maxStressLevel"));
    return true;
  }

  HealthSyncReport report;
  // Set when the store cannot say which days are covered. Failed requests do not set it; they are
  // counted in the report, and the run goes on.
  std::optional<tether::Error> error;

 private:
  const HealthFetch& fetch_;
  storage::HealthStore& store_;
  const HealthSyncOptions& o_;
  Logger& log_;
};

}  // namespace

tether::Result<HealthSyncReport> SyncHealth(const HealthFetch& fetch, storage::HealthStore& store,
                                            const HealthSyncOptions& options, Logger* logger) {
  Logger& log = OrNoop(logger);
  HealthRun run(fetch, store, options, log);
  // The oldest day ever asked for: every day from it to today is kept up to date, so a day
  // that failed, or that an interrupted run did not reach, is fetched next time.
  const int64_t wanted =
      std::clamp<int64_t>(options.days > 0 ? options.days : kHealthFirstDays, 1, kHealthMaxDays);
  // Today counts as one of the wanted days: with today as day 100 and 7 days wanted, the window
  // starts at 94.
  int64_t from = options.today - wanted + 1;
  auto stored = store.Setting("health_from");
  if (!stored) return tether::Fail(stored.error());
  if (*stored) {
    // The saved start can only move back. If day 71 was saved and this run wants 94, the run still
    // begins at 71, so asking for fewer days does not abandon older gaps. A saved text that is no
    // date is ignored and replaced below.
    if (auto d = HealthDayNumber(**stored); d && *d < from) from = *d;
  }
  // Saved before the first request, so a run broken off midway still leaves its full window to the
  // next one.
  if (auto st = store.SetSetting("health_from", HealthDayText(from)); !st)
    return tether::Fail(st.error());

  for (const RangeKind& k : RangeKinds()) {
    if (run.stopped() || run.error) break;
    run.RangeKindSync(k, from);
  }
  if (!run.stopped() && !run.error) run.WeightSync(from);
  if (!run.stopped() && !run.error) {
    run.DaySync(
        "hrv_night", [](int64_t d) { return tether::data::HRVPath(DayTime(d)); },
        [&](const json::Value& a, int64_t d, storage::HealthBatch& b) {
          return run.ReadHRVNight(a, d, b);
        });
  }
  if (!run.stopped() && !run.error) {
    run.DaySync(
        "body_battery", [](int64_t d) { return tether::data::BodyBatteryPath(DayTime(d)); },
        [&](const json::Value& a, int64_t d, storage::HealthBatch& b) {
          return run.ReadBodyBattery(a, d, b);
        });
  }
  // Batches stored before the error remain in the store; only the report is lost. A stopped run,
  // by contrast, returns its report as a success.
  if (run.error) return tether::Fail(*run.error);
  log.Infof("Health: %d requests, %d days stored, %d skipped", run.report.requests,
            run.report.daysStored, run.report.failures);
  return run.report;
}

}  // namespace pacedeck::garmin
