#include "tools/fake_connect_server/demo_service.h"

#include <fmt/format.h>
#include <sys/random.h>

#include "testing/fake_connect/ai_service.h"
#include "testing/fake_connect/sample_data.h"
#include "testing/fake_connect/signin_service.h"
#include "testing/fake_connect/wellness_routes.h"
#include "tether/types/date.h"
#include "tools/fake_connect_server/control.h"

namespace fake_connect::demo {
namespace {

// A fresh token per start, so a session saved against an earlier run is refused like an
// expired one.
std::string RandomToken(std::string_view prefix) {
  unsigned char bytes[16] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::string out(prefix);
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

tether::types::Time TodayAnchor() {
  auto today = tether::types::ParseDate(tether::types::SystemNowLocal().Format("%Y-%m-%d"));
  return today ? *today : tether::types::Time::FromUnix(0);
}

Result<std::unique_ptr<DemoService>> DemoService::Start(DemoOptions options) {
  if (options.anchor.IsZero()) options.anchor = TodayAnchor();
  std::unique_ptr<DemoService> d(new DemoService());
  d->options_ = options;

  auto server = Server::Start(Server::Options{.port = options.port});
  if (!server) return Fail(server.error());
  d->server_ = std::move(*server);

  SignInService::Config c;
  c.email = options.email;
  c.password = options.password;
  c.userName = options.userName.empty() ? options.email : options.userName;
  c.displayName = options.displayName;
  c.csrf = RandomToken("csrf-");
  c.ticket = RandomToken("ST-");
  c.oauthToken = RandomToken("oauth1-");
  c.oauthTokenSecret = RandomToken("");
  c.accessToken = RandomToken("");
  c.refreshToken = RandomToken("");
  c.tokenLifetime = options.tokenLifetime;
  c.mfaCode = options.mfaCode;
  c.activities = SampleActivities(SampleOptions{.anchor = options.anchor, .days = options.days});
  d->activityCount_ = c.activities.size();
  d->signin_ = std::make_unique<SignInService>(*d->server_, std::move(c));

  Routes& routes = d->server_->routes();
  SignInService* signin = d->signin_.get();
  // The sample user started wearing the watch with the first day of activities.
  auto firstDay = tether::types::AddDays(options.anchor, 1 - options.days);
  AddWellnessRoutes(
      routes, WellnessOptions{
                  .authorize = [signin](const RecordedRequest& r) { return signin->Refusal(r); },
                  .displayName = [signin] { return signin->Get().displayName; },
                  .firstDay = firstDay ? *firstDay : tether::types::Time()});
  // Switches of the session's life, for the demo and for tests that run the programs.
  auto control = [](const RecordedRequest& r) {
    std::string host = r.HostName();
    return r.method == "POST" && (host == "localhost" || host == "127.0.0.1");
  };
  routes.Handle("*", "/_fake/ticket", [signin, control](const RecordedRequest& r) {
    if (!control(r)) return Answer::Text("404 page not found", 404);
    return Answer::Text(signin->MintTicket() + "\n");
  });
  routes.Handle("*", "/_fake/expire", [signin, control](const RecordedRequest& r) {
    if (!control(r)) return Answer::Text("404 page not found", 404);
    signin->ExpireTokens();
    return Answer::Text("expired\n");
  });
  routes.Handle("*", "/_fake/revoke-oauth1", [signin, control](const RecordedRequest& r) {
    if (!control(r)) return Answer::Text("404 page not found", 404);
    signin->RevokeOAuth1();
    return Answer::Text("revoked\n");
  });
  AddControlRoutes(routes, d->faults_);
  AddAIRoutes(routes, AIConfig{.key = options.aiKey});
  routes.SetWrapper(
      [f = &d->faults_, log = options.log](const RecordedRequest& req, const Handler& next) {
        Answer a = f->Apply(req, next);
        if (log) log(req.method, req.HostName(), req.path, a.status);
        return a;
      });
  return d;
}

void DemoService::Stop() {
  if (server_) server_->Stop();
}

DemoService::~DemoService() { Stop(); }

}  // namespace fake_connect::demo
