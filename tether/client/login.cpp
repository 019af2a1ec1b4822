#include <variant>

#include "tether/client/client.h"
#include "tether/client/cooldown.h"
#include "tether/sso/sso.h"

namespace tether::client {

namespace {

// A rate-limited step starts (or lengthens) the cool-down, and the error says until when.
Error Limited(const std::string& cooldownFile, const Error& e, const types::Time& now) {
  if (cooldownFile.empty() || e.SignInKind() != errors::SignIn::RateLimited) {
    return Error::Authentication("SSO login failed", e);
  }
  const Cooldown c = RecordRateLimit(cooldownFile, now, e.RetryAfter());
  return Error::Authentication("SSO login failed", CooldownError(c, now, cooldownFile));
}

}  // namespace

Status Client::Login(std::string_view email, std::string_view password,
                     const std::function<Result<std::string>()>& mfaCode) {
  if (!SignInCooldownFile.empty()) {
    if (auto problem = CooldownFileProblem(SignInCooldownFile)) warn(*problem);
    const types::Time t = now();
    if (auto c = ReadCooldown(SignInCooldownFile); c && c->until > t) {
      return Fail(
          Error::Authentication("SSO login failed", CooldownError(*c, t, SignInCooldownFile)));
    }
  }
  // The sign-in pages have their own HTTP client: no cookie store, nothing shared with API
  // calls. The token calls go to the API host, so they travel on the API client's connections.
  sso::Client flow{Domain, ctx().NewTransport(), HTTPClient, mfaCode, Ctx};
  auto outcome = flow.Login(email, password);
  if (!outcome) return Fail(Limited(SignInCooldownFile, outcome.error(), now()));
  if (std::holds_alternative<sso::MFAContext>(*outcome)) {
    return Fail(Error::Authentication(
                    "MFA required - this account asks for a second factor: run in a terminal, "
                    "set TETHER_MFA_CODE, or use a browser ticket")
                    .WithSignIn(errors::SignIn::NeedsMFA));
  }
  auto& tokens = std::get<sso::Tokens>(*outcome);
  return finishSignIn(std::move(tokens.OAuth1), std::move(tokens.OAuth2));
}

void Client::warn(const std::string& line) const {
  if (Hooks.warning) {
    Hooks.warning(line);
  } else if (Hooks.progress) {
    Hooks.progress("Warning: " + line);
  } else {
    ctx().Progress("Warning: " + line);
  }
}

Status Client::LoginWithTicket(std::string_view ticket) {
  sso::Client flow{Domain, ctx().NewTransport(), HTTPClient, nullptr, Ctx};
  // A ticket is one request the user made possible in a browser: the cool-down does not hold it
  // back, but a rate-limited answer still lengthens it.
  auto tokens = flow.FromTicket(ticket);
  if (!tokens && tokens.error().SignInKind() == errors::SignIn::TicketRefused) {
    // The service's own answer is a web page that says nothing a user can act on.
    return Fail(Error::Authentication(std::string(kTicketRefused))
                    .WithSignIn(errors::SignIn::TicketRefused));
  }
  if (!tokens) return Fail(Limited(SignInCooldownFile, tokens.error(), now()));
  return finishSignIn(std::move(tokens->OAuth1), std::move(tokens->OAuth2));
}

Status Client::finishSignIn(types::OAuth1Token oauth1, types::OAuth2Token oauth2) {
  oauth2.CreatedAt = now();
  installTokens(std::make_shared<types::OAuth1Token>(std::move(oauth1)),
                std::make_shared<types::OAuth2Token>(std::move(oauth2)));
  auto profile = this->profile(/*renew=*/false);
  if (!profile) {
    return Fail(Error::Authentication("Failed to get user profile after login", profile.error()));
  }
  Username = profile->UserName;
  DisplayName = profile->DisplayName;
  if (!SignInCooldownFile.empty()) ClearCooldown(SignInCooldownFile);
  return {};
}

}  // namespace tether::client
