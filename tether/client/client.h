#pragma once
// The API client: one signed-in user of the service. It calls any path of the JSON API, fetches
// raw bytes, uploads a file, and keeps its session in a JSON file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tether/client/context.h"
#include "tether/client/http.h"
#include "tether/client/profile.h"
#include "tether/errors/errors.h"
#include "tether/types/records.h"
#include "tether/utils/json.h"

namespace tether::client {

// The "User-Agent" of ConnectAPI and Download.
inline constexpr std::string_view kAPIUserAgent = "GCM-iOS-5.7.2.1";
// The "User-Agent" of the profile and activity queries.
inline constexpr std::string_view kMobileUserAgent = "com.garmin.android.apps.connectmobile";

// What a ticket the token service refused reads as.
inline constexpr std::string_view kTicketRefused =
    "the service refused the ticket (already used or expired): get a new one";

class Client;

// An entry of the activity list that could not be read.
struct UnreadableActivity {
  size_t index = 0;  // its place in the answer, from 0
  Error error;
};

// One answer of the activity list, read entry by entry.
struct ActivityListing {
  std::vector<types::Activity> activities;  // the readable entries, in the service's order
  std::vector<UnreadableActivity> unreadable;
  size_t listed = 0;  // every entry the service sent, readable or not
};

// What a client does when its session runs out, given by the program. Every member may be
// left empty.
struct SessionHooks {
  // Told when a renewal starts, when it succeeded, and when it failed (before any fallback).
  std::function<void()> renewing;
  std::function<void()> renewed;
  std::function<void(const Error&)> renewalFailed;
  // Signs the client in afresh when renewal is refused or impossible (typically Login with the
  // program's credentials). Its error ends the request.
  std::function<Status(Client&)> signIn;
  // Keeps the session after the client got new tokens (the file it was loaded from).
  std::function<void(const Client&)> save;
  // One progress line (a repeated request says so); empty: the context's progress sink.
  std::function<void(std::string_view)> progress;
  // Something the user should mend that does not stop the call; empty: a progress line
  // "Warning: ...".
  std::function<void(std::string_view)> warning;
};

// Set-up (fields, Hooks, LoadSession, Login) must not overlap calls. Once set up, calls may run
// at the same time: renewal replaces the tokens under the client's lock, one renewal at a time,
// and read the token fields directly only while no call runs.
class Client {
 public:
  std::string Domain;
  // Settings, clock, pauses, consumer and progress of the client, its sign-ins and renewals;
  // null: the default context.
  std::shared_ptr<const Context> Ctx;
  // Every request of the client goes through it; NewClient makes one with a cookie store.
  std::shared_ptr<Transport> HTTPClient;
  std::string Username;
  // The name the wellness services know the user by (the social profile's "displayName"),
  // which for most accounts is not the user name (an e-mail address). Set by sign-in and kept
  // in the session file; empty for a session saved before it was kept.
  std::string DisplayName;
  // The complete "Authorization" value, sent unchanged. Renewal replaces it.
  mutable std::string AuthToken;
  // Shared with whoever produced them (LoadSession, sign-in); renewal replaces the OAuth2 one.
  mutable std::shared_ptr<types::OAuth1Token> OAuth1Token;
  mutable std::shared_ptr<types::OAuth2Token> OAuth2Token;
  SessionHooks Hooks;
  // The sign-in cool-down file (beside the session file); empty: no cool-down is kept.
  std::string SignInCooldownFile;

  // One call of the JSON API: "https://", the API host of Domain, then `path` as given. `data`
  // is sent as compact JSON only for the methods "POST" and "PUT" exactly. The result is the
  // generic form of the answer (numbers as doubles); null for status 204.
  Result<json::Value> ConnectAPI(std::string_view path, std::string_view method,
                                 const std::optional<json::Value>& data = std::nullopt) const;
  // GET of an API path as ConnectAPI sends it, with the answer's body exactly as received:
  // nothing for status 204, an APIError for status 400 or above, the IOError "Failed to parse
  // response" for a body that is not one JSON value.
  Result<std::optional<std::string>> GetRaw(std::string_view path) const;
  // GET of an API path; the body whatever the status.
  Result<std::string> Download(std::string_view path) const;
  // GET of an API path with ConnectAPI's errors, the body as received (empty for 204): for
  // answers too large to be held as a generic value.
  Result<std::string> ConnectAPIText(std::string_view path) const;
  // POST of a local file as a multipart form; the decoded answer, an object or null.
  Result<json::Value> Upload(const std::string& filePath, std::string_view uploadPath) const;

  // The session file: the SessionData record, indented, mode 0600, no line end at the end.
  Status SaveSession(const std::string& filename) const;
  // Replaces Domain, Username, AuthToken and both tokens from the file; on failure the client
  // is unchanged.
  Status LoadSession(const std::string& filename);

  // Signs in through the SSO flow and reads the profile for the user name. A second-factor
  // challenge is a failure unless `mfaCode` gives a code. Saving the session is the caller's
  // step.
  Status Login(std::string_view email, std::string_view password,
               const std::function<Result<std::string>()>& mfaCode = nullptr);
  // Signs in with a service ticket got elsewhere (a browser), skipping the sign-in form.
  Status LoginWithTicket(std::string_view ticket);
  // Exchanges the OAuth1 token for a new OAuth2 token now (what a request does when the token
  // runs out), then saves through the hook.
  Status Renew() const;
  // The signed-in user's social profile.
  Result<UserProfile> GetUserProfile() const;
  // The most recent activities from entry `start` on (0: the newest); a limit of 0 or less
  // asks for 10, a negative start for 0.
  Result<std::vector<types::Activity>> GetActivities(int64_t limit, int64_t start = 0) const;
  // The same list, skipping each entry that cannot be read instead of failing on it; an answer
  // that is no list at all still fails.
  Result<ActivityListing> ListActivities(int64_t limit, int64_t start = 0) const;

  // "https://" + API host + path.
  std::string APIURL(std::string_view path) const;
  // Ctx, or the default context when it is null.
  const tether::Context& GetContext() const { return Ctx ? *Ctx : *DefaultContext(); }

 private:
  struct Call {
    Request request;
    // Renewal before an expiring token and after a 401; off for the sign-in's own profile.
    bool renew = true;
  };
  // The one request path: build, authorise (renewing first when the token is about to run
  // out), send, renew once after a 401, repeat a GET the service could not answer.
  Result<Response> send(const Call& call) const;
  Result<UserProfile> profile(bool renew) const;
  void warn(const std::string& line) const;
  // The activity list's answer body, status 200.
  Result<std::string> activityListBody(int64_t limit, int64_t start) const;
  Status renewFrom(uint64_t generation) const;
  Status finishSignIn(types::OAuth1Token oauth1, types::OAuth2Token oauth2);
  void installTokens(std::shared_ptr<types::OAuth1Token> oauth1,
                     std::shared_ptr<types::OAuth2Token> oauth2) const;
  const tether::Context& ctx() const { return GetContext(); }
  types::Time now() const { return ctx().Now(); }

  // A copy of a client gets locks of its own.
  struct Locks {
    std::mutex auth;   // the token fields and the counters below
    std::mutex renew;  // held for a whole renewal
    uint64_t generation = 0;
    uint64_t failedGeneration = UINT64_MAX;
    std::optional<Error> failure;
    Locks() = default;
    Locks(const Locks&) {}
    Locks& operator=(const Locks&) { return *this; }
  };
  mutable Locks locks_;
};

// The HTTP client of an API client, made by the context: cookie store, 30-second limit, at most
// nine redirects (a tenth fails with APIError "Too many redirects", its cause saying so).
std::shared_ptr<Transport> NewAPIHTTPClient(const Context& ctx);

// A client for `domain` (empty: the context's default domain) that goes through `ctx` (null:
// the default context). The error is always absent.
Result<std::shared_ptr<Client>> NewClient(std::string_view domain = {},
                                          std::shared_ptr<const Context> ctx = nullptr);

}  // namespace tether::client
