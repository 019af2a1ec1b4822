#pragma once
// Conversion of the service's camel-case member names to snake case.

#include <string>
#include <string_view>

#include "tether/utils/json.h"

namespace tether::utils {

// "calendarDate" -> "calendar_date", "dailySleepDTO" -> "daily_sleep_dto",
// "HRVSummary" -> "hrv_summary". Only ASCII letters are recognised as capitals and lowered.
std::string CamelToSnake(std::string_view s);

// A new object whose member names are converted, recursively through objects and through
// arrays one level deep: objects directly inside an array are converted, an array inside an
// array is copied as it is. Members whose names convert alike leave one member: the one whose
// original name sorts last bytewise (so "total_steps" beats "totalSteps"). A value that is not
// an object gives an empty object.
json::Value CamelToSnakeDict(const json::Value& m);

}  // namespace tether::utils
