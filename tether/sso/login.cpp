#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "tether/oauth/oauth.h"
#include "tether/sso/patterns.h"
#include "tether/sso/rate_limit.h"
#include "tether/sso/sso.h"
#include "tether/types/time.h"
#include "tether/utils/form.h"

namespace tether::sso {
namespace {

// Sends one page request; `createText` and `sendText` are the "%w" prefixes of its failures. A
// rate-limited answer is a failure of its own kind at every step.
Result<client::Response> fetch(const Context& ctx, const client::Transport& http,
                               std::string_view method, const std::string& url,
                               std::optional<std::string> body, const client::Headers& extra,
                               std::string_view createText, std::string_view sendText) {
  auto req = client::NewRequest(method, url, std::move(body));
  if (!req) return Fail(Error::Wrap(std::string(createText), req.error()));
  req->Set("User-Agent", std::string(kBrowserUserAgent));
  for (const auto& h : extra) req->Set(h.name, h.value);
  auto res = http.Do(*req);
  if (!res) return Fail(Error::Wrap(std::string(sendText), res.error()));
  if (auto limited = RateLimitOf(*res, ctx.Now())) return Fail(*limited);
  return res;
}

bool is2xx(int status) { return status >= 200 && status < 300; }

}  // namespace

Result<LoginOutcome> Client::Login(std::string_view email, std::string_view password) const {
  const Context& ctx = this->ctx();
  const std::shared_ptr<client::Transport> http = HTTPClient ? HTTPClient : ctx.NewTransport();
  auto progress = [&ctx](std::string_view line) { ctx.Progress(line); };
  progress(fmt::format("Logging in to Garmin Connect ({}) using SSO flow...", Domain));

  const std::string ssoHost = ctx.settings.SSOHost(Domain);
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

  progress("Initializing SSO session...");
  // The embed answer only opens the session; its status and body do not matter.
  if (auto res = fetch(ctx, *http, "GET", embedURL, std::nullopt, {},
                       "failed to create embed request: ", "failed to initialize SSO: ");
      !res) {
    return Fail(res.error());
  }

  progress("Getting signin page...");
  auto signinPage = fetch(ctx, *http, "GET", signinURL, std::nullopt, {{"Referer", embedURL}},
                          "failed to create signin request: ", "failed to get signin page: ");
  if (!signinPage) return Fail(signinPage.error());

  const std::string csrf = extractCSRFToken(signinPage->body);
  if (csrf.empty()) {
    if (!is2xx(signinPage->status)) {
      return Fail(fmt::format("failed to find CSRF token: the sign-in page answered HTTP {}",
                              signinPage->status));
    }
    return Fail("failed to find CSRF token");
  }
  progress("Found CSRF token: ...");

  progress("Submitting login credentials...");
  utils::Values form;
  form["username"] = {std::string(email)};
  form["password"] = {std::string(password)};
  form["embed"] = {"true"};
  form["_csrf"] = {csrf};
  auto answer =
      fetch(ctx, *http, "POST", signinURL, utils::FormEncode(form),
            {{"Content-Type", "application/x-www-form-urlencoded"}, {"Referer", signinURL}},
            "failed to create login request: ", "failed to submit login: ");
  if (!answer) return Fail(answer.error());

  std::string title = extractTitle(answer->body);
  progress(fmt::format("Login response title: {}", title));

  if (isMFAPage(answer->body) && MFACode) {
    const std::string mfaURL =
        "https://" + ssoHost + "/sso/verifyMFA/loginEnterMfaCode?" + utils::FormEncode(signinQuery);
    // A mistyped code is asked for again; a source that can only give the refused code again
    // (a variable, say) ends the sign-in instead of sending it once more.
    std::vector<std::string> refused;
    for (int attempt = 1;; ++attempt) {
      auto code = MFACode();
      const bool again =
          std::find(refused.begin(), refused.end(), code ? *code : "") != refused.end();
      if (attempt > 1 && (!code || again)) {
        return Fail(Error::New("the service did not accept the second-factor code")
                        .WithSignIn(errors::SignIn::MFARefused));
      }
      if (!code) return Fail(Error::Wrap("failed to get the second-factor code: ", code.error()));
      const std::string mfaCSRF = extractCSRFToken(answer->body);
      if (mfaCSRF.empty()) return Fail("failed to find CSRF token on the second-factor page");
      progress("Submitting second-factor code...");
      utils::Values mfaForm;
      mfaForm["mfa-code"] = {*code};
      mfaForm["embed"] = {"true"};
      mfaForm["_csrf"] = {mfaCSRF};
      mfaForm["fromPage"] = {"setupEnterMfaCode"};
      // The transport does not report where redirects led: the page came from the sign-in post.
      answer = fetch(
          ctx, *http, "POST", mfaURL, utils::FormEncode(mfaForm),
          {{"Content-Type", "application/x-www-form-urlencoded"}, {"Referer", signinURL}},
          "failed to create second-factor request: ", "failed to submit second-factor code: ");
      if (!answer) return Fail(answer.error());
      title = extractTitle(answer->body);
      progress(fmt::format("Second-factor response title: {}", title));
      if (title == "Success") break;
      if (!isMFAPage(answer->body)) {
        return Fail(fmt::format("second factor failed, unexpected title: {}", title));
      }
      if (attempt == kMFAAttempts) {
        return Fail(Error::New("the service did not accept the second-factor code")
                        .WithSignIn(errors::SignIn::MFARefused));
      }
      refused.push_back(std::move(*code));
      progress(fmt::format("The code was not accepted; {} more {}", kMFAAttempts - attempt,
                           kMFAAttempts - attempt == 1 ? "try" : "tries"));
    }
  } else if (isMFAPage(answer->body) || title.find("MFA") != std::string::npos) {
    progress("MFA required - returning context for ResumeLogin");
    return LoginOutcome(MFAContext{signinURL, csrf, extractTicket(answer->body)});
  }
  if (title != "Success") {
    // The page itself is not shown: a refused sign-in page carries a fresh CSRF token and
    // echoes the account name.
    if (holdsCredentialsForm(answer->body)) {
      return Fail(Error::New(fmt::format("the service did not accept the e-mail and password "
                                         "(page title: {})",
                                         title))
                      .WithSignIn(errors::SignIn::Refused));
    }
    return Fail(fmt::format("login failed, unexpected title: {}", title));
  }

  progress("Extracting OAuth ticket...");
  const std::string ticket = extractTicket(answer->body);
  if (ticket.empty()) return Fail("failed to find OAuth ticket");
  progress("Found ticket: ...");

  auto tokens = FromTicket(ticket);
  if (!tokens) return Fail(tokens.error());
  return LoginOutcome(std::move(*tokens));
}

Result<Tokens> Client::FromTicket(std::string_view ticket) const {
  const Context& ctx = this->ctx();
  auto progress = [&ctx](std::string_view line) { ctx.Progress(line); };
  auto oauth1 = oauth::GetOAuth1Token(Domain, ticket, TokenClient, ctx);
  if (!oauth1) return Fail(Error::Wrap("failed to get OAuth1 token: ", oauth1.error()));
  progress("Got OAuth1 token");

  auto oauth2 = oauth::ExchangeToken(*oauth1, TokenClient, ctx);
  if (!oauth2) return Fail(Error::Wrap("failed to exchange for OAuth2 token: ", oauth2.error()));
  progress(fmt::format("Got OAuth2 token: {}", oauth2->TokenType));
  return Tokens{std::move(*oauth1), std::move(*oauth2)};
}

}  // namespace tether::sso
