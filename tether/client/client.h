#pragma once
// The API client: one signed-in user of the service. It calls any path of the JSON API, fetches
// raw bytes, uploads a file, and keeps its session in a JSON file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// No lock of its own: once set up, calls may run at the same time (they only read the fields);
// LoadSession and sign-in write the fields and must not overlap other calls.
class Client {
 public:
  std::string Domain;
  // Every request of the client goes through it; NewClient makes one with a cookie store.
  std::shared_ptr<Transport> HTTPClient;
  std::string Username;
  // The complete "Authorization" value, sent unchanged.
  std::string AuthToken;
  // Shared with whoever produced them (LoadSession, sign-in).
  std::shared_ptr<types::OAuth1Token> OAuth1Token;
  std::shared_ptr<types::OAuth2Token> OAuth2Token;

  // One call of the JSON API: "https://", the API host of Domain, then `path` as given. `data`
  // is sent as compact JSON only for the methods "POST" and "PUT" exactly. The result is the
  // generic form of the answer (numbers as doubles); null for status 204.
  Result<json::Value> ConnectAPI(std::string_view path, std::string_view method,
                                 const std::optional<json::Value>& data = std::nullopt) const;
  // GET of an API path; the body whatever the status.
  Result<std::string> Download(std::string_view path) const;
  // POST of a local file as a multipart form; the decoded answer, an object or null.
  Result<json::Value> Upload(const std::string& filePath, std::string_view uploadPath) const;

  // The session file: the SessionData record, indented, mode 0600, no line end at the end.
  Status SaveSession(const std::string& filename) const;
  // Replaces Domain, Username, AuthToken and both tokens from the file; on failure the client
  // is unchanged.
  Status LoadSession(const std::string& filename);

  // Signs in through the SSO flow and reads the profile for the user name. A second-factor
  // challenge is a failure. Saving the session is the caller's step.
  Status Login(std::string_view email, std::string_view password);
  // The signed-in user's social profile.
  Result<UserProfile> GetUserProfile() const;
  // The most recent activities from entry `start` on (0: the newest); a limit of 0 or less
  // asks for 10, a negative start for 0.
  Result<std::vector<types::Activity>> GetActivities(int64_t limit, int64_t start = 0) const;

  // "https://" + API host + path.
  std::string APIURL(std::string_view path) const;
};

// The HTTP client of an API client: cookie store, 30-second limit, at most nine redirects (a
// tenth fails with APIError "Too many redirects").
std::shared_ptr<client::HTTPClient> NewAPIHTTPClient();

// A client for `domain` (empty: the default domain). The error is always absent.
Result<std::shared_ptr<Client>> NewClient(std::string_view domain = {});

}  // namespace tether::client
