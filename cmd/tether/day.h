#pragma once
// The day a data or statistics request is for.

#include <string>

#include "tether/errors/errors.h"
#include "tether/types/time.h"

namespace tether::cli {

// Without `dateStr`: the local time now, one calendar day back (yesterday). With it: the
// strict YYYY-MM-DD date at 00:00 UTC. The error carries the fatal message.
Result<types::Time> requestDay(const std::string& dateStr);

}  // namespace tether::cli
