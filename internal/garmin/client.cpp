#include "internal/garmin/client.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "tether/client/cancel.h"
#include "tether/client/cooldown.h"
#include "tether/tether.h"

namespace pacedeck::garmin {

namespace {

Logger& OrNoop(Logger* logger) {
  static NoopLogger noop;
  return logger != nullptr ? *logger : noop;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

// A web page the service answered with is said as a sentence; its start goes to the debug
// lines of the session log, for whoever must find out what the page was.
void DebugWebPage(Logger& log, const tether::Error& e) {
  constexpr size_t kShown = 200;
  const std::string page = tether::errors::WebPageIn(e);
  if (page.empty()) return;
  size_t n = std::min(page.size(), kShown);
  while (n > 0 && n < page.size() && (static_cast<unsigned char>(page[n]) & 0xC0) == 0x80) --n;
  log.Debugf("The service's web page began: %s", page.substr(0, n));
}

}  // namespace

LibraryFactory DefaultLibraryFactory(std::shared_ptr<const tether::Context> ctx) {
  return [ctx = std::move(ctx)] { return tether::NewClient("", ctx); };
}

std::string SignInAdvice(const tether::Error& e) {
  switch (e.SignInKind()) {
    case tether::errors::SignIn::NeedsMFA:
      return "this account asks for a second factor: run `pacedeck login` once in a terminal";
    case tether::errors::SignIn::MFARefused:
      return "the second-factor code was not accepted: run `pacedeck login` again";
    default:
      return e.Text();
  }
}

Client::Client(std::string username, std::string password, std::string storagePath_,
               LibraryFactory factory, MFACodeSource mfaCode, std::shared_ptr<Logger> sessionLog)
    : storagePath(std::move(storagePath_)),
      factory_(std::move(factory)),
      shared_(std::make_shared<Shared>()) {
  shared_->username = std::move(username);
  shared_->password = std::move(password);
  shared_->mfaCode = std::move(mfaCode);
  shared_->log = sessionLog ? std::move(sessionLog) : std::make_shared<NoopLogger>();
}

std::string Client::sessionPath() const { return JoinPath(storagePath, kSessionFileName); }

std::optional<tether::Error> Client::fallbackFailure() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->fallbackFailure;
}

void Client::attachHooks(tether::client::Client& c) {
  const std::string session = sessionPath();
  c.SignInCooldownFile = JoinPath(storagePath, tether::client::kCooldownFileName);
  std::shared_ptr<Shared> shared = shared_;
  c.Hooks.renewed = [shared] { shared->log->Infof("Renewed Garmin session"); };
  c.Hooks.renewalFailed = [shared](const tether::Error& e) {
    shared->log->Warnf("Session renewal failed: %s", e.Text());
  };
  c.Hooks.signIn = [shared](tether::client::Client& cl) -> tether::Status {
    auto st = cl.Login(shared->username, shared->password, shared->mfaCode);
    if (!st) {
      shared->log->Errorf("Garmin authentication failed: %s", st.error().Text());
      DebugWebPage(*shared->log, st.error());
      std::lock_guard<std::mutex> lock(shared->mu);
      shared->fallbackFailure = st.error();
    }
    return st;
  };
  c.Hooks.save = [session, shared](const tether::client::Client& cl) {
    if (auto st = cl.SaveSession(session); !st)
      shared->log->Warnf("Failed to save Garmin session: %s", st.error().Text());
  };
  c.Hooks.progress = [shared](std::string_view line) {
    shared->log->Infof("%s", std::string(line));
  };
  c.Hooks.warning = [shared](std::string_view line) {
    shared->log->Warnf("%s", std::string(line));
  };
}

tether::Status Client::SignIn(const std::string& ticket, Logger* logger) {
  std::lock_guard<std::mutex> lock(signInMu_);
  Logger& log = OrNoop(logger);
  auto made = factory_();
  if (!made) {
    log.Errorf("Failed to create Garmin client: %s", made.error().Text());
    return tether::Fail(made.error());
  }
  std::shared_ptr<tether::client::Client> c = *made;
  attachHooks(*c);
  auto st = ticket.empty() ? c->Login(shared_->username, shared_->password, shared_->mfaCode)
                           : c->LoginWithTicket(ticket);
  if (!st) return st;
  if (auto saved = c->SaveSession(sessionPath()); !saved) return saved;
  install(c);
  return {};
}

std::shared_ptr<tether::client::Client> Client::current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tetherClient;
}

void Client::install(std::shared_ptr<tether::client::Client> c) {
  std::lock_guard<std::mutex> lock(mu_);
  tetherClient = std::move(c);
}

tether::Status Client::Connect(Logger* logger) {
  std::lock_guard<std::mutex> lock(signInMu_);
  return connectLocked(OrNoop(logger));
}

tether::Status Client::connectLocked(Logger& log) {
  log.Infof("Starting Garmin authentication");
  auto made = factory_();
  if (!made) {
    log.Errorf("Failed to create Garmin client: %s", made.error().Text());
    return tether::Fail(made.error());
  }
  std::shared_ptr<tether::client::Client> c = *made;
  attachHooks(*c);
  // The new client is not shared with running fetches until it is installed, and nothing
  // else writes it, so signing it in here does not race with them. A client whose sign-in
  // failed is never installed: every later fetch would fail with it, service back or not.
  const std::string session = sessionPath();
  std::error_code ec;
  if (std::filesystem::exists(session, ec) && c->LoadSession(session)) {
    install(c);
    log.Infof("Loaded existing Garmin session");
    return {};
  }
  if (auto st = c->Login(shared_->username, shared_->password, shared_->mfaCode); !st) {
    log.Errorf("Garmin authentication failed: %s", st.error().Text());
    DebugWebPage(*shared_->log, st.error());
    return st;
  }
  install(c);
  if (auto st = c->SaveSession(session); !st)
    log.Warnf("Failed to save Garmin session: %s", st.error().Text());
  log.Infof("Authentication successful");
  return {};
}

tether::Result<std::vector<models::Activity>> Client::GetActivities(const Context& ctx,
                                                                    int64_t limit, Logger* logger) {
  // A stop of `ctx` ends the sign-in and the fetch at once, whatever request they are in.
  tether::client::CancelScope scope(ctx);
  Logger& log = OrNoop(logger);
  log.Infof("Fetching %d activities from Garmin Connect", limit);
  auto page = GetActivityPage(ctx, 0, limit, &log);
  if (!page) return tether::Fail(page.error());
  log.Infof("Successfully fetched %d activities", static_cast<int64_t>(page->activities.size()));
  return std::move(page->activities);
}

tether::Result<std::shared_ptr<tether::client::Client>> Client::signedInClient(Logger& log) {
  if (auto c = current()) return c;
  std::lock_guard<std::mutex> lock(signInMu_);
  if (auto c = current()) return c;  // a sign-in that ran meanwhile set one
  if (auto st = connectLocked(log); !st) return tether::Fail(st.error());
  return current();
}

tether::Result<ActivityPage> GarminClient::GetActivityPage(const Context& ctx, int64_t start,
                                                           int64_t limit, Logger* logger) {
  ActivityPage page;
  if (start > 0) return page;
  auto list = GetActivities(ctx, limit, logger);
  if (!list) return tether::Fail(list.error());
  page.listed = list->size();
  page.activities = std::move(*list);
  return page;
}

tether::Result<ActivitySeries> GarminClient::GetActivitySeries(const Context& /*ctx*/,
                                                               const std::string& /*activityID*/,
                                                               Logger* /*logger*/) {
  return tether::Fail("activity series are not available here");
}

tether::Result<std::string> GarminClient::GetFile(const Context& /*ctx*/,
                                                  const std::string& /*path*/, Logger* /*logger*/) {
  return tether::Fail("files are not available here");
}

tether::Result<std::string> Client::GetFile(const Context& ctx, const std::string& path,
                                            Logger* logger) {
  tether::client::CancelScope scope(ctx);
  Logger& log = OrNoop(logger);
  auto signedIn = signedInClient(log);
  if (!signedIn) return tether::Fail(signedIn.error());
  return (*signedIn)->ConnectAPIText(path);
}

tether::Result<ActivityPage> Client::GetActivityPage(const Context& ctx, int64_t start,
                                                     int64_t limit, Logger* logger) {
  tether::client::CancelScope scope(ctx);
  Logger& log = OrNoop(logger);
  auto signedIn = signedInClient(log);
  if (!signedIn) return tether::Fail(signedIn.error());
  std::shared_ptr<tether::client::Client> c = std::move(*signedIn);
  auto fetched = c->ListActivities(limit, start);
  if (!fetched) {
    log.Errorf("Failed to fetch activities: %s", fetched.error().Text());
    DebugWebPage(*shared_->log, fetched.error());
    return tether::Fail(fetched.error());
  }
  ActivityPage page;
  page.listed = fetched->listed;
  page.activities.reserve(fetched->activities.size());
  // One line per entry would bury everything else when a whole page is unreadable.
  auto warn = [&](auto&& line) {
    if (page.unreadable++ < kEntryWarningsPerPage) line();
  };
  for (const auto& bad : fetched->unreadable) {
    warn([&] {
      log.Warnf("Activity entry %d at offset %d could not be read: %s",
                static_cast<int64_t>(bad.index), start, bad.error.Text());
    });
  }
  for (const auto& a : fetched->activities) {
    if (a.StartTimeGMT.IsZero()) {
      warn([&] { log.Warnf("Activity %d has invalid start time", a.ActivityID); });
      continue;
    }
    page.activities.push_back(ConvertActivity(a));
  }
  if (page.unreadable > kEntryWarningsPerPage) {
    log.Warnf("%d more entries at offset %d could not be read",
              static_cast<int64_t>(page.unreadable - kEntryWarningsPerPage), start);
  }
  return page;
}

tether::Result<ActivitySeries> Client::GetActivitySeries(const Context& ctx,
                                                         const std::string& activityID,
                                                         Logger* logger) {
  tether::client::CancelScope scope(ctx);
  Logger& log = OrNoop(logger);
  auto signedIn = signedInClient(log);
  if (!signedIn) return tether::Fail(signedIn.error());
  std::shared_ptr<tether::client::Client> c = std::move(*signedIn);
  // The ID goes into the path: only digits are sent, so no answer can steer the request.
  if (activityID.empty() || activityID.size() > 20 ||
      activityID.find_first_not_of("0123456789") != std::string::npos) {
    return tether::Fail("activity ID \"" + activityID + "\" is not a number");
  }
  // Read as text: the answer can be tens of megabytes, far more as a generic value.
  auto answer = c->ConnectAPIText(DetailsPath(activityID));
  if (!answer) {
    DebugWebPage(*shared_->log, answer.error());
    return tether::Fail(answer.error());
  }
  return ParseActivityDetails(*answer);
}

tether::Result<tether::json::Value> GarminClient::GetJSON(const Context&, const std::string&,
                                                          Logger*) {
  return tether::Fail("this client fetches no health data");
}

tether::Result<tether::json::Value> Client::GetJSON(const Context& ctx, const std::string& path,
                                                    Logger* logger) {
  tether::client::CancelScope scope(ctx);
  Logger& log = OrNoop(logger);
  auto signedIn = signedInClient(log);
  if (!signedIn) return tether::Fail(signedIn.error());
  // Read from the text: the generic answer holds every number as a double, and the wellness
  // readers take whole numbers as integers only.
  auto body = (*signedIn)->GetRaw(path);
  if (!body) return tether::Fail(body.error());
  if (!*body) return tether::json::Value();
  return tether::json::Parse(**body);
}

namespace {
// Truncation toward zero that stays defined for values no integer can hold.
int64_t Trunc(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Whole seconds, as a span; clamped so a hostile duration cannot overflow nanoseconds.
tether::types::Duration WholeSeconds(double seconds) {
  int64_t secs = Trunc(seconds);
  const int64_t max_secs = INT64_MAX / tether::types::kSecond;
  if (secs > max_secs) secs = max_secs;
  if (secs < -max_secs) secs = -max_secs;
  return secs * tether::types::kSecond;
}

bool sent(const tether::types::Activity& a, std::string_view key) {
  return std::find(a.Unsent.begin(), a.Unsent.end(), key) == a.Unsent.end();
}

// The model's figures that come from each of the service's keys.
struct Source {
  std::string_view key;
  std::string_view fields[2];  // an empty second when there is one
};
constexpr Source kSources[] = {
    {"duration", {"Duration", "AvgPace"}},
    {"distance", {"Distance", "AvgPace"}},
    {"elevationGain", {"Elevation", "ElevationGain"}},
    {"calories", {"Calories"}},
    {"averageHR", {"AvgHeartRate"}},
    {"maxHR", {"MaxHeartRate"}},
    {"averageSpeed", {"AvgPace", "AvgSpeed"}},
    {"elevationLoss", {"ElevationLoss"}},
};

}  // namespace

tether::types::Time LocalStartOf(const tether::types::Time& gmt, const tether::types::Time& local) {
  if (gmt.IsZero() || local.IsZero()) return {};
  // The wall clock the local text shows, whatever zone it was read in.
  const int64_t wall = local.Unix() + local.Offset();
  const int64_t diff = wall - gmt.Unix();
  // Offsets are whole minutes; what a fraction of a second between the twins leaves is dropped.
  const int64_t offset = (diff >= 0 ? diff + 30 : diff - 30) / 60 * 60;
  if (offset <= -86400 || offset >= 86400) return {};
  return gmt.In(static_cast<int32_t>(offset));
}

models::Activity ConvertActivity(const tether::types::Activity& a) {
  models::Activity m;
  m.ID = std::to_string(a.ActivityID);
  m.Name = a.ActivityName;
  m.Description = a.Description;
  m.Type = a.ActivityType.TypeKey;
  m.Date = a.StartTimeGMT.time;
  m.StartTimeLocal = LocalStartOf(a.StartTimeGMT.time, a.StartTimeLocal.time);
  m.Duration = WholeSeconds(a.Duration);
  if (sent(a, "movingDuration")) m.MovingDuration = WholeSeconds(a.MovingDuration);
  if (sent(a, "elapsedDuration")) m.ElapsedDuration = WholeSeconds(a.ElapsedDuration);
  if (sent(a, "maxSpeed") && std::isfinite(a.MaxSpeed) && a.MaxSpeed >= 0)
    m.Metrics.MaxSpeed = a.MaxSpeed * 3.6;
  auto finite = [](std::optional<double> v) { return v && std::isfinite(*v) ? v : std::nullopt; };
  m.Metrics.AerobicTrainingEffect = finite(a.AerobicTrainingEffect);
  m.Metrics.AnaerobicTrainingEffect = finite(a.AnaerobicTrainingEffect);
  m.Metrics.TrainingLoad = finite(a.TrainingLoad);
  // In the order of the stored form; the list carries no training stress, recovery time or
  // intensity factor.
  static constexpr std::string_view kOrder[] = {
      "Duration",       "Distance",     "Elevation",      "Calories",      "AvgHeartRate",
      "MaxHeartRate",   "AvgPace",      "AvgSpeed",       "ElevationGain", "ElevationLoss",
      "TrainingStress", "RecoveryTime", "IntensityFactor"};
  for (std::string_view field : kOrder) {
    bool unsent =
        field == "TrainingStress" || field == "RecoveryTime" || field == "IntensityFactor";
    for (const Source& src : kSources) {
      if (sent(a, src.key)) continue;
      for (std::string_view f : src.fields) unsent = unsent || (!f.empty() && f == field);
    }
    if (unsent) m.Unsent.emplace_back(field);
  }
  m.Distance = a.Distance;
  m.Elevation = a.ElevationGain;
  m.Calories = Trunc(a.Calories);
  if (a.AverageHR > 0) m.Metrics.AvgHeartRate = Trunc(a.AverageHR);
  if (a.MaxHR > 0) m.Metrics.MaxHeartRate = Trunc(a.MaxHR);
  if (a.AverageSpeed > 0) m.Metrics.AvgSpeed = a.AverageSpeed * 3.6;
  if (a.ElevationGain > 0) m.Metrics.ElevationGain = a.ElevationGain;
  if (a.ElevationLoss > 0) m.Metrics.ElevationLoss = a.ElevationLoss;
  if (a.AverageSpeed > 0 && a.Distance > 0) m.Metrics.AvgPace = a.Duration / a.Distance * 1000;
  return m;
}

}  // namespace pacedeck::garmin
