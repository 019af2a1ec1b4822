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
    return Client("runner@example.com", std::move(password), dir.path());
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
  EXPECT_NE(c.current(), nullptr);  // the unsigned client stays set
  // A later fetch does not sign in again; it asks without a valid token.
  out.str("");
  auto list = c.GetActivities({}, 5, &log);
  ASSERT_FALSE(list);
  EXPECT_EQ(out.str().find("Starting Garmin authentication"), std::string::npos);
}

TEST_F(AdapterTest, FetchConvertsAndSkipsMissingStartTimes) {
  Client c = Make();
  auto list = c.GetActivities({}, 50, &log);  // connects on its own first
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_NE(out.str().find("[INFO] Fetching 50 activities from Garmin Connect\n"),
            std::string::npos);
  EXPECT_NE(out.str().find("[WARN] Activity 3 has invalid start time\n"), std::string::npos);
  EXPECT_NE(out.str().find("[INFO] Successfully fetched 2 activities\n"), std::string::npos);
  const models::Activity& a = (*list)[0];
  EXPECT_EQ(a.ID, "2");
  EXPECT_EQ(a.Name, "Second");
  EXPECT_EQ(a.Type, "running");
  EXPECT_EQ(a.Date.RFC3339(), "2024-03-05T07:15:00Z");
  EXPECT_EQ(a.Duration, 95 * tether::types::kSecond);
  EXPECT_DOUBLE_EQ(a.Metrics.AvgPace, 95.9);
  EXPECT_DOUBLE_EQ(a.Metrics.AvgSpeed, 9.0);
  EXPECT_EQ(a.Calories, 321);
  EXPECT_EQ(a.Metrics.AvgHeartRate, 151);
  EXPECT_EQ(a.Metrics.MaxHeartRate, 0);
  EXPECT_EQ(a.Metrics.ElevationLoss, 0);
  EXPECT_EQ(a.Elevation, 12.5);
}

TEST(ConvertActivity, ConditionsOnSpeedAndDistance) {
  struct Case {
    double speed, distance;
    double pace, kmh;
  } cases[] = {{0, 5000, 0, 0}, {2.5, 0, 0, 9.0}, {2.5, 1000, 95.9, 9.0}, {-1, 1000, 0, 0}};
  for (const auto& c : cases) {
    tether::types::Activity a;
    a.Duration = 95.9;
    a.AverageSpeed = c.speed;
    a.Distance = c.distance;
    auto m = ConvertActivity(a);
    EXPECT_DOUBLE_EQ(m.Metrics.AvgPace, c.pace);
    EXPECT_DOUBLE_EQ(m.Metrics.AvgSpeed, c.kmh);
  }
  tether::types::Activity huge;
  huge.Duration = 1e300;
  huge.Calories = -1e300;
  auto m = ConvertActivity(huge);  // no overflow, no crash
  EXPECT_GT(m.Duration, 0);
}

TEST_F(AdapterTest, ConnectSwapsTheClientWhileAFetchRuns) {
  Client c = Make();
  ASSERT_TRUE(c.Connect(nullptr));
  // Hold the activity answer until the swap has happened.
  std::atomic<bool> release{false};
  server().routes().Handle("GET", "/activitylist-service/activities/search/activities",
                           [&](const fake_connect::RecordedRequest&) {
                             for (int i = 0; i < 500 && !release; ++i)
                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                             return fake_connect::Answer::JSON(
                                 tether::json::Marshal(Value::array(
                                     {Entry(9, "Held", "2024-03-05 07:15:00")})));
                           });
  auto before = c.current();
  tether::Result<std::vector<models::Activity>> fetched = tether::Fail("not run");
  std::thread fetch([&] { fetched = c.GetActivities({}, 10, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(c.Connect(nullptr));
  EXPECT_NE(c.current(), before);
  release = true;
  fetch.join();
  ASSERT_TRUE(fetched) << fetched.error().Text();
  EXPECT_EQ(fetched->size(), 1u);
}

}  // namespace
}  // namespace pacedeck::garmin
