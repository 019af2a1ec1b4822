#pragma once
// The statistics constructors of the library's top-level interface.

#include "tether/stats/hrv.h"
#include "tether/stats/hydration.h"
#include "tether/stats/intensity_minutes.h"
#include "tether/stats/sleep.h"
#include "tether/stats/steps.h"
#include "tether/stats/stress.h"

namespace tether {

using stats::NewDailyHRV;
using stats::NewDailyHydration;
using stats::NewDailyIntensityMinutes;
using stats::NewDailySleep;
using stats::NewDailySteps;
using stats::NewDailyStress;

}  // namespace tether
