#pragma once
// Daily water intake.

#include <cstdint>
#include <optional>

#include "tether/stats/base.h"

namespace tether::stats {

// The members an entry of this kind carries; List returns the entries themselves.
struct DailyHydration final : Stats {
  types::Time CalendarDate;             // "calendar_date"
  std::optional<int64_t> TotalWaterML;  // "total_water_ml"
  BaseStats Base;

  Result<Entries> List(const types::Time& end, int64_t period,
                       const client::Client& c) const override {
    return Base.List(end, period, c);
  }
};

DailyHydration NewDailyHydration();

}  // namespace tether::stats
