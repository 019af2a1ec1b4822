#pragma once
// How the service says it is rate limiting sign-in: a 429, or a 403 carrying its CDN's block
// page ("Access denied", error 1015) in HTML.

#include <optional>
#include <string_view>

#include "tether/client/http.h"
#include "tether/errors/errors.h"
#include "tether/types/time.h"

namespace tether::sso {

// True for the CDN's block page.
bool IsBlockPage(std::string_view body);

// The rate-limit error of a sign-in step's answer (kind RateLimited, with the wait its
// Retry-After asked for), or nothing when the answer is not one.
std::optional<Error> RateLimitOf(const client::Response& res, const types::Time& now);

}  // namespace tether::sso
