#pragma once
// The day a data or statistics request is for.

#include <string>

#include "tether/errors/errors.h"
#include "tether/types/time.h"

namespace tether::cli {

// Without `dateStr`: `now` (the local time) one calendar day back, yesterday. With it: the
// strict YYYY-MM-DD date at 00:00 UTC. The error carries the fatal message.
Result<types::Time> requestDay(const std::string& dateStr, const types::Time& now);

}  // namespace tether::cli
