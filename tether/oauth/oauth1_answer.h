#pragma once
// Reading the token service's form-encoded answer to the pre-authorised ticket request.

#include <string>
#include <string_view>

#include "tether/errors/errors.h"

namespace tether::oauth {

struct OAuth1Answer {
  std::string OAuthToken;
  std::string OAuthTokenSecret;
  std::string MFAToken;  // empty when the answer has none
};

// Pairs may be separated by ";" as well as "&". Fails with "failed to parse OAuth1 response: %w"
// on a malformed escape and with "missing oauth_token or oauth_token_secret in response" when
// either is absent or empty.
Result<OAuth1Answer> ReadOAuth1Answer(std::string_view body);

}  // namespace tether::oauth
