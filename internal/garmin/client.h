#pragma once
// The only place where pacedeck touches the client library: sign-in with a saved or fresh
// session, and the latest activities turned into the program's own model.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/activity/activity.h"
#include "internal/garmin/details.h"
#include "internal/garmin/logger.h"
#include "tether/client/client.h"
#include "tether/errors/errors.h"

namespace pacedeck::garmin {

// A cancellation context: stopping it ends a fetch's requests at once ("request cancelled").
using Context = std::stop_token;

// One page of the activity list.
struct ActivityPage {
  std::vector<models::Activity> activities;  // the entries with a usable start time
  size_t listed = 0;                         // every entry the service sent, for the next offset
  size_t unreadable = 0;  // entries of them that could not be read or had no start time
};

// A page's unreadable entries each get a warning up to this many; the rest are counted.
inline constexpr size_t kEntryWarningsPerPage = 3;

// What the list screen and the sync need of the adapter.
class GarminClient {
 public:
  virtual ~GarminClient() = default;
  virtual tether::Status Connect(Logger* logger) = 0;
  virtual tether::Result<std::vector<models::Activity>> GetActivities(const Context& ctx,
                                                                      int64_t count,
                                                                      Logger* logger) = 0;
  // The page of `limit` entries from offset `start`. By default the first page through
  // GetActivities and nothing after it, for stand-ins that only list.
  virtual tether::Result<ActivityPage> GetActivityPage(const Context& ctx, int64_t start,
                                                       int64_t limit, Logger* logger);
  // One activity's series. By default a failure, for stand-ins that only list.
  virtual tether::Result<ActivitySeries> GetActivitySeries(const Context& ctx,
                                                           const std::string& activityID,
                                                           Logger* logger);
  // GET of a download path, signed in: the body as received (empty for 204); an answer of 400
  // or more is an APIError with its status. By default a failure, for stand-ins that only list.
  virtual tether::Result<std::string> GetFile(const Context& ctx, const std::string& path,
                                              Logger* logger);
  // GET of an API path as a generic answer (null for no content). By default a failure.
  virtual tether::Result<tether::json::Value> GetJSON(const Context& ctx, const std::string& path,
                                                      Logger* logger);
};

// Makes a library client for the default base domain; tests may replace it.
using LibraryFactory = std::function<tether::Result<std::shared_ptr<tether::client::Client>>()>;
// Clients made by NewClient through `ctx` (null: the library's default context).
LibraryFactory DefaultLibraryFactory(std::shared_ptr<const tether::Context> ctx = nullptr);

inline constexpr const char* kSessionFileName = "garmin_session.json";

// Where a second-factor code comes from (empty: nowhere; the interface never asks).
using MFACodeSource = std::function<tether::Result<std::string>()>;

// What to tell a user of the interface about a failed sign-in: the error, and for a second
// factor the way in ("run `pacedeck login` once").
std::string SignInAdvice(const tether::Error& e);

class Client : public GarminClient {
 public:
  // `sessionLog` hears what happens to a session behind a call's back (a renewal, the
  // sign-in it falls back to, a failed save); null: nobody.
  Client(std::string username, std::string password, std::string storagePath,
         LibraryFactory factory = DefaultLibraryFactory(), MFACodeSource mfaCode = nullptr,
         std::shared_ptr<Logger> sessionLog = nullptr);

  // A fresh library client, signed in from the session file in the storage directory when it
  // loads, else by user name and password (then saved there). It is used from then on only
  // once signed in: after a failed sign-in the next fetch signs in again.
  tether::Status Connect(Logger* logger) override;
  // Up to `limit` recent activities, signing in first when no signed-in client is set (waiting
  // for a sign-in already under way instead of starting a second one).
  tether::Result<std::vector<models::Activity>> GetActivities(const Context& ctx, int64_t limit,
                                                              Logger* logger) override;
  tether::Result<ActivityPage> GetActivityPage(const Context& ctx, int64_t start, int64_t limit,
                                               Logger* logger) override;
  // GET of the details answer, signed in, through the library's request path.
  tether::Result<ActivitySeries> GetActivitySeries(const Context& ctx,
                                                   const std::string& activityID,
                                                   Logger* logger) override;
  tether::Result<std::string> GetFile(const Context& ctx, const std::string& path,
                                      Logger* logger) override;
  // Signed in, through the library's request path (renewal, retries, Retry-After).
  tether::Result<tether::json::Value> GetJSON(const Context& ctx, const std::string& path,
                                              Logger* logger) override;

  // Signs in afresh with a browser's ticket (or with the password when `ticket` is empty) and
  // saves the session, ignoring a saved one.
  tether::Status SignIn(const std::string& ticket, Logger* logger);

  // The library client in use (empty before Connect).
  std::shared_ptr<tether::client::Client> current() const;
  // The failure of the last sign-in a renewal fell back to, if it failed.
  std::optional<tether::Error> fallbackFailure() const;
  std::string sessionPath() const;

 private:
  void install(std::shared_ptr<tether::client::Client> c);
  // Renewal and the fallback sign-in of a library client, told to the session log.
  void attachHooks(tether::client::Client& c);
  tether::Status connectLocked(Logger& log);
  // The installed client, signing in first when there is none.
  tether::Result<std::shared_ptr<tether::client::Client>> signedInClient(Logger& log);

  // What the hooks of a library client use. The client may outlive any call (a fetch keeps
  // it), so its hooks share this instead of pointing into a call or into this object.
  struct Shared {
    std::string username;
    std::string password;
    MFACodeSource mfaCode;
    std::shared_ptr<Logger> log;  // never null
    std::mutex mu;
    std::optional<tether::Error> fallbackFailure;
  };

  std::string storagePath;
  LibraryFactory factory_;
  std::shared_ptr<Shared> shared_;
  // A fetch keeps the client it started with while Connect installs a new one; the lock
  // covers only the read and the swap, never a network call.
  mutable std::mutex mu_;
  // Held for a whole sign-in, so that two never run at once.
  std::mutex signInMu_;
  std::shared_ptr<tether::client::Client> tetherClient;
};

// The program's model of one library record.
models::Activity ConvertActivity(const tether::types::Activity& a);
// The start `gmt` in the zone whose wall clock `local` shows (the service's local twin of the
// GMT start, read as if it were UTC); zero without either, or for twins a day or more apart.
tether::types::Time LocalStartOf(const tether::types::Time& gmt, const tether::types::Time& local);

}  // namespace pacedeck::garmin
