#pragma once
// The sign-in side of the substitute service, as one route set: the consumer document, the SSO
// pages (embed, sign-in page with its CSRF field, the answer to the login form), the token
// service (which checks every request's OAuth1 signature and refuses a bad one), the social
// profile, the activity list and each listed activity's details (chart rows). Tests change its behaviour through `Change` or override a
// single route on the server (the latest registration wins).

#include <cstdint>
#include <functional>
#include <mutex>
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
    std::string userName = "runner42";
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

 private:
  Answer consumer(const RecordedRequest& r);
  Answer embed(const RecordedRequest& r);
  Answer signinPage(const RecordedRequest& r);
  Answer signinSubmit(const RecordedRequest& r);
  Answer preauthorized(const RecordedRequest& r);
  Answer exchange(const RecordedRequest& r);
  Answer profile(const RecordedRequest& r);
  Answer activities(const RecordedRequest& r);
  Answer details(const RecordedRequest& r);
  Answer refuse(std::string reason);
  bool authorized(const RecordedRequest& r) const;

  Server& server_;
  mutable std::mutex mu_;
  Config config_;
  std::vector<std::string> refusals_;
};

}  // namespace fake_connect
