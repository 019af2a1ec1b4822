#pragma once
// The substitute's wellness answers in the shapes the service publishes: heart-rate
// variability with its readings, weigh-ins in grams over a range, whole nights of sleep,
// stress and body battery. One user, one hour east of UTC, whose days are consistent with each
// other over any year: a short night lowers that night's HRV, the weekly average is the mean of
// the nights before it, the daily statistics of sleep and HRV agree with the nights.

#include <optional>
#include <string>

#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace fake_connect {

// The sample user's zone: local wall-clock times are GMT plus this many seconds.
inline constexpr int32_t kSampleOffset = 3600;

// The night that ended on the morning of `date`, as "/hrv-service/hrv/{date}" answers it, or
// nothing for a night without readings. In the first three weeks from `firstDay` (when not
// zero) the baseline is still building: "baseline" is null.
std::optional<tether::json::Value> SampleHRV(const std::string& date,
                                             const tether::types::Time& firstDay = {});

// The weigh-ins from `start` to `end` inclusive (both YYYY-MM-DD), as the weight service's
// date-range query answers them: masses in grams, about four weigh-ins a week, some entered by
// hand without body composition.
tether::json::Value SampleWeightRange(const std::string& start, const std::string& end);

// The night's sleep entry of the daily statistics ("values" of "sleep") and HRV's ("hrv"),
// agreeing with SampleDailySleep and SampleHRV; nothing for a night without data.
std::optional<tether::json::Value> SampleSleepStats(int64_t day);
std::optional<tether::json::Value> SampleHRVStats(int64_t day);

}  // namespace fake_connect
