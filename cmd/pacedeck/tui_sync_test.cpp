// The interface's own sign-in and sync paths against the substitute service, in-process, so
// that the sanitizers see what the hooks of a kept library client reach.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "internal/garmin/client.h"
#include "internal/storage/activities.h"
#include "internal/tui/screens/activity_list.h"
#include "testing/fake_connect/signin_fixture.h"
#include "testing/support/files.h"

// A logger kept past the call that gave it lives on a dead stack frame: make such a frame
// poison its memory instead of handing it to the next call.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }

namespace pacedeck::cmd {
namespace {

using tether::json::Value;

class RecordingLogger : public garmin::Logger {
 public:
  void Write(garmin::Level level, const std::string& message) override {
    std::lock_guard lock(mu_);
    lines_ += std::string(garmin::LevelPrefix(level)) + message + "\n";
  }
  std::string lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::string lines_;
};

class InterfaceSyncTest : public fake_connect::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (HasFatalFailure()) return;
    signin().Change([](auto& c) {
      c.tokenLifetime = 3600;
      c.activities = {Value{{"activityId", 1},
                            {"activityName", "Morning Run"},
                            {"startTimeGMT", "2024-03-04 07:15:00"},
                            {"activityType", {{"typeId", 1}, {"typeKey", "running"}}},
                            {"distance", 5000.0},
                            {"duration", 1500.0}}};
    });
  }

  // Feeds `msg` and every message its command produces, as the event loop would.
  void deliver(screens::ActivityList& screen, const tui::Msg& msg) {
    for (const auto& m : tui::RunNow(screen.Update(msg).cmd)) deliver(screen, m);
  }

  testsupport::TempDir dir;
  std::shared_ptr<RecordingLogger> sessionLog = std::make_shared<RecordingLogger>();
};

TEST_F(InterfaceSyncTest, TokensRunningOutBetweenSyncsAreRenewedAndTheRenewalLogged) {
  storage::ActivityStorage store = storage::NewActivityStorage(dir.path());
  garmin::Client client("runner@example.com", "correct horse battery staple", dir.path(),
                        garmin::DefaultLibraryFactory(context()), nullptr, sessionLog);
  auto screen = screens::NewActivityList(store, client);
  // The start-up sign-in makes the client; its hooks then outlive that call.
  for (const auto& m : tui::RunNow(screen->Init())) deliver(*screen, m);
  ASSERT_NE(client.current(), nullptr);

  for (int round = 0; round < 2; ++round) {
    signin().ExpireTokens();  // the bearer token lasts less than the time between syncs
    server().ClearRequests();
    deliver(*screen, tui::KeyMsg{"s"});
    EXPECT_EQ(screen->statusMsg().Plain(),
              "Synced 1 activities, " + std::string(round == 0 ? "1" : "0") + " new")
        << screen->statusMsg().Plain();
    EXPECT_EQ(server().Requests("POST", "/oauth-service/oauth/exchange/user/2.0").size(), 1u);
    EXPECT_TRUE(server().Requests("POST", "/sso/signin").empty());
  }
  const std::string lines = sessionLog->lines();
  EXPECT_EQ(lines, "[INFO] Renewed Garmin session\n[INFO] Renewed Garmin session\n") << lines;
}

}  // namespace
}  // namespace pacedeck::cmd
