#include <variant>

#include "tether/client/client.h"
#include "tether/sso/sso.h"

namespace tether::client {

Status Client::Login(std::string_view email, std::string_view password) {
  // The sign-in pages have their own HTTP client: no cookie store, nothing shared with API
  // calls. The token calls go to the API host, so they travel on the API client's connections.
  sso::Client flow{Domain, NewSSOHTTPClient(), HTTPClient};
  auto outcome = flow.Login(email, password);
  if (!outcome) return Fail(Error::Authentication("SSO login failed", outcome.error()));
  if (std::holds_alternative<sso::MFAContext>(*outcome)) {
    return Fail(Error::Authentication("MFA required - not implemented yet"));
  }
  auto token =
      std::make_shared<types::OAuth2Token>(std::get<types::OAuth2Token>(std::move(*outcome)));
  OAuth2Token = token;
  AuthToken = token->TokenType + " " + token->AccessToken;

  auto profile = GetUserProfile();
  if (!profile) {
    return Fail(Error::Authentication("Failed to get user profile after login", profile.error()));
  }
  Username = profile->UserName;
  return {};
}

}  // namespace tether::client
