#pragma once
// Daily resting heart rate and heart-rate variability.

#include <cstdint>
#include <optional>

#include "tether/stats/base.h"

namespace tether::stats {

// The members an entry of this kind carries; List returns the entries themselves.
struct DailyHRV final : Stats {
  types::Time CalendarDate;          // "calendar_date"
  std::optional<int64_t> RestingHR;  // "resting_hr"
  std::optional<int64_t> HRV;        // "hrv"
  BaseStats Base;

  Result<Entries> List(const types::Time& end, int64_t period,
                       const client::Client& c) const override {
    return Base.List(end, period, c);
  }
};

DailyHRV NewDailyHRV();

}  // namespace tether::stats
