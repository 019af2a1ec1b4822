#include "tether/oauth/oauth1_answer.h"

#include <algorithm>

#include "tether/utils/form.h"

namespace tether::oauth {

Result<OAuth1Answer> ReadOAuth1Answer(std::string_view body) {
  std::string text(body);
  std::replace(text.begin(), text.end(), ';', '&');
  auto values = utils::ParseForm(text);
  if (!values) return Fail(Error::Wrap("failed to parse OAuth1 response: ", values.error()));
  OAuth1Answer a;
  a.OAuthToken = utils::Get(*values, "oauth_token");
  a.OAuthTokenSecret = utils::Get(*values, "oauth_token_secret");
  if (a.OAuthToken.empty() || a.OAuthTokenSecret.empty()) {
    return Fail("missing oauth_token or oauth_token_secret in response");
  }
  a.MFAToken = utils::Get(*values, "mfa_token");
  return a;
}

}  // namespace tether::oauth
