#pragma once
// The SSO web sign-in, played the way the service's embedded sign-in widget does it: three
// page requests, then the ticket is traded for tokens.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "tether/client/context.h"
#include "tether/client/http.h"
#include "tether/errors/errors.h"
#include "tether/types/records.h"

namespace tether::sso {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36";

// Codes asked for before a sign-in gives up on the second factor.
inline constexpr int kMFAAttempts = 3;

// What a later second-factor step would need. Nothing in the library resumes from it.
struct MFAContext {
  std::string SigninURL;  // the sign-in URL, query included
  std::string CSRFToken;
  std::string Ticket;  // empty when the MFA page holds none
};

// Both tokens of a sign-in: the OAuth1 token (about a year) renews the OAuth2 token (a day).
struct Tokens {
  types::OAuth1Token OAuth1;
  types::OAuth2Token OAuth2;
};

// Exactly one of the two is returned on success.
using LoginOutcome = std::variant<Tokens, MFAContext>;

struct Client {
  std::string Domain;
  // Carries the three page requests exactly as given; a client without a cookie store keeps
  // one answer's cookies from the next request. Null means a fresh client of the context.
  std::shared_ptr<client::Transport> HTTPClient;
  // Carries the two token calls that follow; null means a fresh client of the context.
  std::shared_ptr<client::Transport> TokenClient;
  // Gives the second-factor code when the service asks for one, and again after a refused one
  // (at most kMFAAttempts in all, never the same one twice); empty: no code at hand, and the
  // flow stops with an MFAContext.
  std::function<Result<std::string>()> MFACode = nullptr;
  // Hosts, consumer, clock and progress; null: the default context.
  std::shared_ptr<const Context> Ctx = nullptr;

  // Progress lines go to the context's sink; the password, the CSRF token, the ticket and the
  // tokens are never among them.
  Result<LoginOutcome> Login(std::string_view email, std::string_view password) const;
  // The steps after the form: the ticket (from the form or a browser) traded for both tokens.
  Result<Tokens> FromTicket(std::string_view ticket) const;

 private:
  const Context& ctx() const { return Ctx ? *Ctx : *DefaultContext(); }
};

}  // namespace tether::sso
