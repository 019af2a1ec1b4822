#pragma once
// The sign-in side of the substitute service, as one route set: the consumer document, the SSO
// pages (embed, sign-in page with its CSRF field, the answer to the login form), the token
// service (which checks every request's OAuth1 signature and refuses a bad one), the social
// profile, the activity list and each listed activity's details (chart rows). Tests change its
// behaviour through `Change` or override a single route on the server (the latest registration
// wins).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_connect/server.h"
#include "tether/utils/json.h"

namespace fake_connect {

class SignInService {
 public:
  struct Config {
    std::string consumerKey = "5b0c2f8e-8a47-4f0e-9d51-7c3e2a1b9f60";
    std::string consumerSecret = "e1f2d3c4-b5a6-4978-8695-a4b3c2d1e0f9";
    std::string email = "runner@example.com";
    std::string password = "correct horse battery staple";
    std::string csrf = "csrf-6d1f0c7e-2b9a";
    std::string ticket = "ST-0481516-x7PqZ-cas";
    // Title of the page that answers a correct login form ("Success", an MFA title, ...).
    std::string answerTitle = "Success";
    bool ticketOnAnswer = true;
    std::string oauthToken = "oauth1-token-5e7d";
    std::string oauthTokenSecret = "oauth1-secret-9c2b";
    std::string mfaToken;  // sent with the OAuth1 token when not empty
    std::string accessToken = "access-token-3f8a1d";
    std::string tokenType = "Bearer";
    std::string refreshToken = "refresh-token-77aa";
    std::string scope = "CONNECT_READ CONNECT_WRITE";
    int64_t expiresIn = 3600;
    // Above 0: every exchange mints a new access token that the API refuses (401, an HTML page)
    // this many seconds later, and "expires_in" says so. 0: the one access token above, valid
    // for ever.
    int64_t tokenLifetime = 0;
    // Not empty: the account asks for this second-factor code after the password.
    std::string mfaCode;
    std::string mfaCSRF = "mfa-csrf-41c9";
    // As for most real accounts, the user name is the e-mail address and the display name,
    // which the wellness paths take, is another text.
    std::string userName = "runner@example.com";
    std::string displayName = "runner42";
    // Entries of the activity list, newest first.
    std::vector<tether::json::Value> activities;
  };

  // Registers the routes on `server`; the service must outlive the server's serving.
  explicit SignInService(Server& server);
  SignInService(Server& server, Config config);

  // Changes the configuration under the service's lock.
  void Change(const std::function<void(Config&)>& fn);
  Config Get() const;
  // Type, blank, access token: the Authorization value a signed-in client sends.
  std::string AuthToken() const;

  // Why the token service refused requests, in order (empty when it refused none).
  std::vector<std::string> Refusals() const;

  // The SSO URL "https://sso.<domain>/sso/embed" of this server's domain.
  std::string EmbedURL() const;

  // A ticket as a browser sign-in leaves it: the OAuth1 call accepts it once.
  std::string MintTicket();
  // Every minted access token is refused from now on, as when its lifetime ran out.
  void ExpireTokens();
  // The OAuth1 token given so far is refused by the exchange from now on; the next sign-in
  // gets a new one.
  void RevokeOAuth1();
  // Whether the API accepts `authorization`; the refusal to send when it does not.
  std::optional<Answer> Refusal(const RecordedRequest& r) const;

 private:
  Answer consumer(const RecordedRequest& r);
  Answer embed(const RecordedRequest& r);
  Answer signinPage(const RecordedRequest& r);
  Answer signinSubmit(const RecordedRequest& r);
  Answer mfaSubmit(const RecordedRequest& r);
  Answer successPage(const Config& c) const;
  Answer preauthorized(const RecordedRequest& r);
  Answer exchange(const RecordedRequest& r);
  Answer profile(const RecordedRequest& r);
  Answer activities(const RecordedRequest& r);
  Answer details(const RecordedRequest& r);
  Answer refuse(std::string reason);

  Server& server_;
  mutable std::mutex mu_;
  Config config_;
  std::vector<std::string> refusals_;
  std::vector<std::string> minted_;  // tickets not used yet
  int mintedCount_ = 0;
  // Access tokens minted by the exchange with the moment they stop working.
  std::map<std::string, std::chrono::steady_clock::time_point> issued_;
};

}  // namespace fake_connect
