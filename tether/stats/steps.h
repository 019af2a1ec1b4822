#pragma once
// Daily step counts and distance.

#include <cstdint>
#include <optional>

#include "tether/stats/base.h"

namespace tether::stats {

// The members an entry of this kind carries; List returns the entries themselves.
struct DailySteps final : Stats {
  types::Time CalendarDate;              // "calendar_date"
  std::optional<int64_t> TotalSteps;     // "total_steps"
  std::optional<int64_t> TotalDistance;  // "total_distance"
  int64_t StepGoal = 0;                  // "step_goal"
  BaseStats Base;

  Result<Entries> List(const types::Time& end, int64_t period,
                       const client::Client& c) const override {
    return Base.List(end, period, c);
  }
};

DailySteps NewDailySteps();

}  // namespace tether::stats
