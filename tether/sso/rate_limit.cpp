#include "tether/sso/rate_limit.h"

#include <fmt/format.h>

#include "tether/client/retry_after.h"

namespace tether::sso {

bool IsBlockPage(std::string_view body) {
  // Only the first part of a page is looked at: the markers sit in its head.
  body = body.substr(0, 64 << 10);
  return body.find("Access denied") != std::string_view::npos &&
         body.find("1015") != std::string_view::npos;
}

std::optional<Error> RateLimitOf(const client::Response& res, const types::Time& now) {
  if (res.status != 429 && !(res.status == 403 && IsBlockPage(res.body))) return std::nullopt;
  Error e = Error::New(fmt::format("Garmin Connect is rate limiting sign-in (HTTP {})", res.status))
                .WithSignIn(errors::SignIn::RateLimited);
  if (auto wait = client::ParseRetryAfter(res.Header("Retry-After"), now)) {
    e = e.WithRetryAfter(wait->count());
  }
  return e;
}

}  // namespace tether::sso
