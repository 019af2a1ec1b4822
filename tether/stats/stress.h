#pragma once
// Daily stress level and time spent at each stress level.

#include <cstdint>
#include <optional>

#include "tether/stats/base.h"

namespace tether::stats {

// The members an entry of this kind carries; List returns the entries themselves.
struct DailyStress final : Stats {
  types::Time CalendarDate;                     // "calendar_date"
  int64_t OverallStressLevel = 0;               // "overall_stress_level"
  std::optional<int64_t> RestStressDuration;    // "rest_stress_duration"
  std::optional<int64_t> LowStressDuration;     // "low_stress_duration"
  std::optional<int64_t> MediumStressDuration;  // "medium_stress_duration"
  std::optional<int64_t> HighStressDuration;    // "high_stress_duration"
  BaseStats Base;

  Result<Entries> List(const types::Time& end, int64_t period,
                       const client::Client& c) const override {
    return Base.List(end, period, c);
  }
};

DailyStress NewDailyStress();

}  // namespace tether::stats
