#pragma once
// The two token-service calls that follow the SSO sign-in: the ticket buys an OAuth1 token,
// the OAuth1 token buys an OAuth2 bearer token. Both are signed with the consumer credentials
// and go through `transport`: by default a fresh client of the context, whose time limit bounds
// them; an API client passes its own, so the token and API calls to the one host share its
// connections. The context gives the hosts, the consumer, the clock and the nonces.

#include <memory>
#include <string_view>

#include "tether/client/context.h"
#include "tether/client/http.h"
#include "tether/errors/errors.h"
#include "tether/types/records.h"

namespace tether::oauth {

inline constexpr std::string_view kUserAgent = "com.garmin.android.apps.connectmobile";

// GET .../oauth-service/oauth/preauthorized signed by the consumer alone.
Result<types::OAuth1Token> GetOAuth1Token(std::string_view domain, std::string_view ticket,
                                          std::shared_ptr<client::Transport> transport,
                                          const Context& ctx);

// POST .../oauth-service/oauth/exchange/user/2.0 signed with the consumer and the token.
Result<types::OAuth2Token> ExchangeToken(const types::OAuth1Token& oauth1Token,
                                         std::shared_ptr<client::Transport> transport,
                                         const Context& ctx);

}  // namespace tether::oauth
