#include "internal/garmin/client.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/support/files.h"
#include "testing/fake_connect/signin_fixture.h"

namespace pacedeck::garmin {
namespace {

using tether::json::Value;

Value Entry(int64_t id, const char* name, Value gmt, double duration = 95.9,
            double distance = 1000, double speed = 2.5) {
  return Value{{"activityId", id},
               {"activityName", name},
               {"startTimeLocal", "2024-03-05 08:15:00"},
               {"startTimeGMT", gmt},
               {"activityType", {{"typeId", 1}, {"typeKey", "running"}}},
               {"distance", distance},
               {"duration", duration},
               {"elevationGain", 12.5},
               {"elevationLoss", 0},
               {"averageSpeed", speed},
               {"calories", 321.9},
               {"averageHR", 151.7},
               {"maxHR", 0}};
}

class AdapterTest : public fake_connect::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (HasFatalFailure()) return;
    signin().Change([](auto& c) {
      c.activities = {Entry(2, "Second", "2024-03-05 07:15:00"),
                      Entry(3, "No start", nullptr), Entry(1, "First", "2024-03-04 07:15:00")};
    });
  }
  Client Make(std::string password = "correct horse battery staple") {
    return Client("runner@example.com", std::move(password), dir.path(),
                  DefaultLibraryFactory(context()));
  }
  std::string SessionPath() const { return dir / "garmin_session.json"; }

  testsupport::TempDir dir;
  std::ostringstream out;
  CLILogger log{out};
};

TEST_F(AdapterTest, FirstRunSignsInAndSavesThenSecondRunLoads) {
  Client c = Make();
  ASSERT_TRUE(c.Connect(&log));
  EXPECT_EQ(out.str(), "[INFO] Starting Garmin authentication\n[INFO] Authentication successful\n");
  struct stat st {};
  ASSERT_EQ(::stat(SessionPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  out.str("");
  Client again = Make("wrong password is never needed");
  ASSERT_TRUE(again.Connect(&log));
  EXPECT_EQ(out.str(),
            "[INFO] Starting Garmin authentication\n[INFO] Loaded existing Garmin session\n");
  EXPECT_EQ(again.current()->AuthToken, signin().AuthToken());
}

TEST_F(AdapterTest, AWebPageIsASentenceAndItsStartGoesOnlyToTheDebugLines) {
  context()->sleep = [](std::chrono::milliseconds) {};
  const std::string page = "<html><body>" + std::string(300, 'x') + "</body></html>";
  server().Handle("GET", "/activitylist-service/activities/search/activities",
                  fake_connect::Answer::HTML(page, 503));
  std::ostringstream session;
  Client c("runner@example.com", "correct horse battery staple", dir.path(),
           DefaultLibraryFactory(context()), nullptr, std::make_shared<CLILogger>(session));
  CLILogger screen(out, Level::Info);
  ASSERT_FALSE(c.GetActivities(Context{}, 5, &screen));
  EXPECT_NE(out.str().find("[ERROR] Failed to fetch activities: the service answered with a web "
                           "page instead of data (status 503): try again later\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find('<'), std::string::npos) << out.str();
  EXPECT_TRUE(session.str().ends_with(
      "\n[DEBUG] The service's web page began: " + page.substr(0, 200) + "\n"))
      << session.str();
}

TEST_F(AdapterTest, CorruptSessionSignsInAgainAndOverwrites) {
  dir.Write("garmin_session.json", "\x01\x02 not json");
  Client c = Make();
  ASSERT_TRUE(c.Connect(&log));
  EXPECT_NE(out.str().find("Authentication successful"), std::string::npos);
  Client again = Make();
  out.str("");
  ASSERT_TRUE(again.Connect(&log));
  EXPECT_NE(out.str().find("Loaded existing Garmin session"), std::string::npos);
}

TEST_F(AdapterTest, WrongPasswordReturnsTheLibraryErrorUnchanged) {
  Client c = Make("wrong");
  auto st = c.Connect(&log);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(tether::errors::Kind::AuthenticationError));
  EXPECT_NE(out.str().find("[ERROR] Garmin authentication failed: " + st.error().Text()),
            std::string::npos);
  EXPECT_EQ(c.current(), nullptr);  // a client that failed to sign in is never used
  // A later fetch signs in again; once the service takes the sign-in, the fetch goes through.
  out.str("");
  auto list = c.GetActivities({}, 5, &log);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Is(tether::errors::Kind::AuthenticationError));
  EXPECT_NE(out.str().find("Starting Garmin authentication"), std::string::npos);
  signin().Change([](auto& conf) { conf.password = "wrong"; });
  auto recovered = c.GetActivities({}, 5, &log);
  ASSERT_TRUE(recovered) << recovered.error().Text();
  EXPECT_EQ(recovered->size(), 2u);
  EXPECT_NE(c.current(), nullptr);
}

TEST_F(AdapterTest, FetchDuringASlowSignInWaitsForItInsteadOfSigningInTwice) {
  std::atomic<bool> release{false};
  std::atomic<int> made{0};
  Client c("runner@example.com", "correct horse battery staple", dir.path(), [&] {
    ++made;
    for (int i = 0; i < 500 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return DefaultLibraryFactory(context())();
  });
  std::thread connect([&] { EXPECT_TRUE(c.Connect(nullptr)); });
  while (made == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  tether::Result<std::vector<models::Activity>> fetched = tether::Fail("not run");
  std::thread fetch([&] { fetched = c.GetActivities({}, 5, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  connect.join();
  fetch.join();
  ASSERT_TRUE(fetched) << fetched.error().Text();
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace pacedeck::garmin
