#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "tether/client/http.h"
#include "tether/oauth/oauth.h"
#include "tether/oauth/oauth_consumer.h"
#include "tether/sso/rate_limit.h"
#include "tether/types/time.h"
#include "tether/utils/form.h"
#include "tether/utils/json.h"
#include "tether/utils/oauth1.h"

namespace tether::oauth {

Result<types::OAuth2Token> ExchangeToken(const types::OAuth1Token& oauth1Token,
                                         std::shared_ptr<client::Transport> transport,
                                         const Context& ctx) {
  auto consumer = utils::LoadOAuthConsumer(ctx);
  if (!consumer) return Fail(Error::Wrap("failed to load OAuth consumer: ", consumer.error()));

  const std::string url = "https://" + ctx.settings.APIHost(oauth1Token.Domain) +
                          "/oauth-service/oauth/exchange/user/2.0";
  utils::Values form;
  if (!oauth1Token.MFAToken.empty()) form["mfa_token"] = {oauth1Token.MFAToken};
  utils::Params params;
  for (const auto& [name, values] : form) params[name] = values.front();

  auto auth = utils::CreateOAuth1AuthorizationHeader(
      "POST", url, params, (*consumer)->ConsumerKey, (*consumer)->ConsumerSecret,
      oauth1Token.OAuthToken, oauth1Token.OAuthTokenSecret, ctx);
  if (!auth) return Fail(auth.error());

  auto req = client::NewRequest("POST", url, utils::FormEncode(form));
  if (!req) return Fail(req.error());
  req->Set("Authorization", std::move(*auth));
  req->Set("User-Agent", std::string(kUserAgent));
  // It may travel on the API client's connections, never with its cookies.
  req->cookies = false;
  req->Set("Content-Type", "application/x-www-form-urlencoded");

  if (!transport) transport = ctx.NewTransport();
  auto res = transport->Do(*req);
  if (!res) return Fail(res.error());
  if (res->status != 200) {
    Error e = Error::New(fmt::format("OAuth2 exchange failed with status {}: {}", res->status,
                                     errors::AnswerText(res->status, res->body)));
    if (auto limited = sso::RateLimitOf(*res, ctx.Now())) {
      e = e.WithSignIn(errors::SignIn::RateLimited).WithRetryAfter(limited->RetryAfter());
    }
    return Fail(e);
  }

  types::OAuth2Token token;
  auto value = json::ParseFirst(res->body);
  if (!value) return Fail(Error::Wrap("failed to decode OAuth2 token: ", value.error()));
  if (auto st = types::Decode(*value, token); !st) {
    return Fail(Error::Wrap("failed to decode OAuth2 token: ", st.error()));
  }
  if (token.ExpiresIn > 0) {
    // A lifetime beyond what nanoseconds can hold is capped rather than overflowed.
    const int64_t seconds =
        std::min<int64_t>(token.ExpiresIn, std::numeric_limits<int64_t>::max() / types::kSecond);
    token.ExpiresAt = ctx.Now().Local().Add(seconds * types::kSecond);
  }
  return token;
}

}  // namespace tether::oauth
