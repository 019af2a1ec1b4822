#include <fmt/format.h>

#include "tether/oauth/oauth.h"
#include "tether/sso/patterns.h"
#include "tether/sso/progress.h"
#include "tether/sso/sso.h"
#include "tether/utils/form.h"
#include "tether/utils/settings.h"

namespace tether::sso {
namespace {

// Sends one page request; `createText` and `sendText` are the "%w" prefixes of its failures.
Result<client::Response> fetch(const client::Transport& http, std::string_view method,
                               const std::string& url, std::optional<std::string> body,
                               const client::Headers& extra, std::string_view createText,
                               std::string_view sendText) {
  auto req = client::NewRequest(method, url, std::move(body));
  if (!req) return Fail(Error::Wrap(std::string(createText), req.error()));
  req->Set("User-Agent", std::string(kBrowserUserAgent));
  for (const auto& h : extra) req->Set(h.name, h.value);
  auto res = http.Do(*req);
  if (!res) return Fail(Error::Wrap(std::string(sendText), res.error()));
  return res;
}

}  // namespace

Result<LoginOutcome> Client::Login(std::string_view email, std::string_view password) const {
  const std::shared_ptr<client::Transport> http =
      HTTPClient ? HTTPClient : std::shared_ptr<client::Transport>(client::NewSSOHTTPClient());
  Progress(fmt::format("Logging in to Garmin Connect ({}) using SSO flow...", Domain));

  const std::string ssoHost = utils::SSOHost(Domain);
  const std::string ssoURL = "https://" + ssoHost + "/sso";
  const std::string ssoEmbedURL = ssoURL + "/embed";

  utils::Values embedQuery;
  embedQuery["id"] = {"gauth-widget"};
  embedQuery["embedWidget"] = {"true"};
  embedQuery["gauthHost"] = {ssoURL};

  utils::Values signinQuery;
  signinQuery["id"] = {"gauth-widget"};
  signinQuery["embedWidget"] = {"true"};
  for (const char* name : {"gauthHost", "service", "source", "redirectAfterAccountLoginUrl",
                           "redirectAfterAccountCreationUrl"}) {
    signinQuery[name] = {ssoEmbedURL};
  }

  const std::string embedURL = "https://" + ssoHost + "/sso/embed?" + utils::FormEncode(embedQuery);
  const std::string signinURL =
      "https://" + ssoHost + "/sso/signin?" + utils::FormEncode(signinQuery);

  Progress("Initializing SSO session...");
  // The embed answer only opens the session; its status and body do not matter.
  if (auto res = fetch(*http, "GET", embedURL, std::nullopt, {},
                       "failed to create embed request: ", "failed to initialize SSO: ");
      !res) {
    return Fail(res.error());
  }

  Progress("Getting signin page...");
  auto signinPage = fetch(*http, "GET", signinURL, std::nullopt, {{"Referer", embedURL}},
                          "failed to create signin request: ", "failed to get signin page: ");
  if (!signinPage) return Fail(signinPage.error());

  const std::string csrf = extractCSRFToken(signinPage->body);
  if (csrf.empty()) return Fail("failed to find CSRF token");
  Progress("Found CSRF token: ...");

  Progress("Submitting login credentials...");
  utils::Values form;
  form["username"] = {std::string(email)};
  form["password"] = {std::string(password)};
  form["embed"] = {"true"};
  form["_csrf"] = {csrf};
  auto answer =
      fetch(*http, "POST", signinURL, utils::FormEncode(form),
            {{"Content-Type", "application/x-www-form-urlencoded"}, {"Referer", signinURL}},
            "failed to create login request: ", "failed to submit login: ");
  if (!answer) return Fail(answer.error());

  const std::string title = extractTitle(answer->body);
  Progress(fmt::format("Login response title: {}", title));

  if (title.find("MFA") != std::string::npos) {
    Progress("MFA required - returning context for ResumeLogin");
    return LoginOutcome(MFAContext{signinURL, csrf, extractTicket(answer->body)});
  }
  if (title != "Success") {
    // The page itself is not shown: a refused sign-in page carries a fresh CSRF token and
    // echoes the account name.
    return Fail(fmt::format("login failed, unexpected title: {}", title));
  }

  Progress("Extracting OAuth ticket...");
  const std::string ticket = extractTicket(answer->body);
  if (ticket.empty()) return Fail("failed to find OAuth ticket");
  Progress("Found ticket: ...");

  auto oauth1 = oauth::GetOAuth1Token(Domain, ticket, TokenClient);
  if (!oauth1) return Fail(Error::Wrap("failed to get OAuth1 token: ", oauth1.error()));
  Progress("Got OAuth1 token");

  auto oauth2 = oauth::ExchangeToken(*oauth1, TokenClient);
  if (!oauth2) return Fail(Error::Wrap("failed to exchange for OAuth2 token: ", oauth2.error()));
  Progress(fmt::format("Got OAuth2 token: {}", oauth2->TokenType));
  return LoginOutcome(std::move(*oauth2));
}

}  // namespace tether::sso
