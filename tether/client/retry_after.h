#pragma once
// Reading the service's "Retry-After" answer header: whole seconds or an HTTP date.

#include <chrono>
#include <optional>
#include <string_view>

#include "tether/types/time.h"

namespace tether::client {

// The wait the header asks for, counted from `now`; nothing when it is absent or not a
// non-negative number of seconds or an HTTP date. A date in the past is a wait of zero.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view header,
                                                    const types::Time& now);

// The pause before repeat number `repeat` (0, then 1) of a GET: the header's wait when given,
// at most 60 s; otherwise 2 s, then 8 s.
std::chrono::milliseconds RetryDelay(std::string_view header, int repeat, const types::Time& now);

}  // namespace tether::client
