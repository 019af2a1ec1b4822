#pragma once
// The end-date rule of the daily statistics.

#include <any>

#include "tether/types/time.h"

namespace tether::utils {

// A time comes back unchanged; a text (std::string, std::string_view or const char*) is read
// as YYYY-MM-DD at 00:00 UTC, or gives the zero time when it does not read that way; any other
// value, an empty one included, gives today's UTC date at 00:00 UTC by `clock`.
types::Time FormatEndDate(const std::any& end, const types::Clock& clock = types::SystemNow);

}  // namespace tether::utils
