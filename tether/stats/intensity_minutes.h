#pragma once
// Daily moderate and vigorous intensity minutes.

#include <cstdint>
#include <optional>

#include "tether/stats/base.h"

namespace tether::stats {

// The members an entry of this kind carries; List returns the entries themselves.
struct DailyIntensityMinutes final : Stats {
  types::Time CalendarDate;                  // "calendar_date"
  std::optional<int64_t> ModerateIntensity;  // "moderate_intensity"
  std::optional<int64_t> VigorousIntensity;  // "vigorous_intensity"
  BaseStats Base;

  Result<Entries> List(const types::Time& end, int64_t period,
                       const client::Client& c) const override {
    return Base.List(end, period, c);
  }
};

DailyIntensityMinutes NewDailyIntensityMinutes();

}  // namespace tether::stats
