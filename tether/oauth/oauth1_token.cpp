#include <fmt/format.h>

#include "tether/client/http.h"
#include "tether/oauth/oauth.h"
#include "tether/oauth/oauth1_answer.h"
#include "tether/oauth/oauth_consumer.h"
#include "tether/sso/rate_limit.h"
#include "tether/types/time.h"
#include "tether/utils/form.h"
#include "tether/utils/oauth1.h"
#include "tether/utils/url.h"

namespace tether::oauth {

Result<types::OAuth1Token> GetOAuth1Token(std::string_view domain, std::string_view ticket,
                                          std::shared_ptr<client::Transport> transport,
                                          const Context& ctx) {
  auto consumer = utils::LoadOAuthConsumer(ctx);
  if (!consumer) return Fail(Error::Wrap("failed to load OAuth consumer: ", consumer.error()));

  const std::string base = "https://" + ctx.settings.APIHost(domain) + "/oauth-service/oauth/";
  const std::string loginURL =
      utils::PercentEncode("https://" + ctx.settings.SSOHost(domain) + "/sso/embed");
  const std::string tokenURL = base + "preauthorized?ticket=" + utils::PercentEncode(ticket) +
                               "&login-url=" + loginURL + "&accepts-mfa-tokens=true";

  auto parsed = utils::ParseURL(tokenURL);
  if (!parsed) return Fail(parsed.error());
  auto query = utils::ParseForm(parsed->RawQuery);
  if (!query) return Fail(query.error());
  utils::Params params;
  for (const auto& [name, values] : *query) params[name] = values.front();

  auto auth = utils::CreateOAuth1AuthorizationHeader("GET", parsed->BaseURL(), params,
                                                     (*consumer)->ConsumerKey,
                                                     (*consumer)->ConsumerSecret, "", "", ctx);
  if (!auth) return Fail(auth.error());

  auto req = client::NewRequest("GET", tokenURL);
  if (!req) return Fail(req.error());
  req->Set("Authorization", std::move(*auth));
  req->Set("User-Agent", std::string(kUserAgent));
  // It may travel on the API client's connections, never with its cookies.
  req->cookies = false;

  if (!transport) transport = ctx.NewTransport();
  auto res = transport->Do(*req);
  if (!res) return Fail(res.error());
  if (res->status != 200) {
    Error e = Error::New(fmt::format("OAuth1 request failed with status {}: {}", res->status,
                                     errors::AnswerText(res->status, res->body)));
    if (auto limited = sso::RateLimitOf(*res, ctx.Now())) {
      e = e.WithSignIn(errors::SignIn::RateLimited).WithRetryAfter(limited->RetryAfter());
    } else if (res->status >= 400 && res->status < 500) {
      e = e.WithSignIn(errors::SignIn::TicketRefused);
    }
    return Fail(e);
  }

  auto answer = ReadOAuth1Answer(res->body);
  if (!answer) return Fail(answer.error());
  types::OAuth1Token token;
  token.OAuthToken = std::move(answer->OAuthToken);
  token.OAuthTokenSecret = std::move(answer->OAuthTokenSecret);
  token.MFAToken = std::move(answer->MFAToken);
  token.Domain = std::string(domain);
  return token;
}

}  // namespace tether::oauth
