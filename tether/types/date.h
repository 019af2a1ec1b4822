#pragma once
// Calendar dates of a time in its own zone: the daily statistics and the wellness data both
// name their days this way.

#include <cstdint>
#include <string>

#include "tether/errors/errors.h"
#include "tether/types/time.h"

namespace tether::types {

// YYYY-MM-DD of the time's calendar date in its own zone.
std::string DateText(const Time& t);

// The same time of day `days` calendar days later (earlier when negative), in the same zone.
// Fails with "date out of range" where no calendar date can be written.
Result<Time> AddDays(const Time& t, int64_t days);

}  // namespace tether::types
