#pragma once
// Nightly sleep durations, score and times.

#include <cstdint>
#include <optional>

#include "tether/stats/base.h"

namespace tether::stats {

// The members an entry of this kind carries; List returns the entries themselves.
struct DailySleep final : Stats {
  types::Time CalendarDate;                    // "calendar_date"
  std::optional<int64_t> TotalSleepTime;       // "total_sleep_time"
  std::optional<int64_t> RemSleepTime;         // "rem_sleep_time"
  std::optional<int64_t> DeepSleepTime;        // "deep_sleep_time"
  std::optional<int64_t> LightSleepTime;       // "light_sleep_time"
  std::optional<int64_t> AwakeTime;            // "awake_time"
  std::optional<int64_t> SleepScore;           // "sleep_score"
  std::optional<int64_t> SleepStartTimestamp;  // "sleep_start_timestamp"
  std::optional<int64_t> SleepEndTimestamp;    // "sleep_end_timestamp"
  BaseStats Base;

  Result<Entries> List(const types::Time& end, int64_t period,
                       const client::Client& c) const override {
    return Base.List(end, period, c);
  }
};

DailySleep NewDailySleep();

}  // namespace tether::stats
