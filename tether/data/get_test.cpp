#include <gtest/gtest.h>

#include "testing/fake_connect/fixture.h"
#include "testing/fake_connect/wellness_routes.h"
#include "tether/client/client.h"
#include "tether/data/body_battery.h"
#include "tether/data/hrv.h"
#include "tether/data/sleep.h"
#include "tether/data/weight.h"

namespace tether::data {
namespace {

using fake_connect::Answer;

class WellnessGetTest : public fake_connect::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    fake_connect::AddWellnessRoutes(server().routes(), "Bearer tok");
    client_ = *client::NewClient("", context());
    client_->AuthToken = "Bearer tok";
    client_->Username = "runner";
  }
  // 2024-03-05T23:30:00-05:00: March 6 in UTC, but the day asked for is March 5.
  types::Time day_ = types::Time::FromUnix(1709699400, 0, -5 * 3600);
  std::shared_ptr<client::Client> client_;
};

TEST_F(WellnessGetTest, BodyBatteryOfTheDayInItsOwnZone) {
  auto got = DailyBodyBatteryStress{}.Get(day_, *client_);
  ASSERT_TRUE(got) << got.error().Text();
  auto reqs = server().Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/wellness-service/wellness/dailyStress/2024-03-05");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "GCM-iOS-5.7.2.1");
  ASSERT_TRUE(*got);
  const auto& r = **got;
  EXPECT_EQ(r.UserProfilePK, 7300001);
  EXPECT_EQ(r.CalendarDate.RFC3339(), "2024-03-05T00:00:00Z");
  EXPECT_EQ(r.StartTimestampGMT.RFC3339(), "2024-03-05T00:00:00Z");
  ASSERT_TRUE(r.StressValuesArray);
  EXPECT_EQ(r.StressValuesArray->size(), 96u);
  ASSERT_TRUE(r.BodyBatteryValuesArray);
  EXPECT_EQ(r.BodyBatteryValuesArray->size(), 96u);
}

TEST_F(WellnessGetTest, AnswersWithoutContentAndWrongShapes) {
  struct Case {
    Answer answer;
    bool ok;
    std::string error;
  } cases[] = {
      {Answer::Status(204, "ignored"), true, ""},
      {Answer::JSON("null"), true, ""},
      {Answer::JSON("[1,2]"), false, "I/O error: Invalid response format"},
      {Answer::JSON("\"text\""), false, "I/O error: Invalid response format"},
      {Answer::JSON("true"), false, "I/O error: Invalid response format"},
      {Answer::JSON(R"({"message":"gone"})", 410), false,
       R"(HTTP error (410): {"message":"gone"})"},
  };
  for (const auto& c : cases) {
    server().Handle("GET", "/wellness-service/wellness/dailyStress/2024-03-05", c.answer);
    server().Handle("GET", "/wellness-service/wellness/dailySleepData/runner", c.answer);
    auto battery = DailyBodyBatteryStress{}.Get(day_, *client_);
    auto sleep = DailySleepDTO{}.Get(day_, *client_);
    ASSERT_EQ(battery.has_value(), c.ok) << c.answer.body;
    ASSERT_EQ(sleep.has_value(), c.ok) << c.answer.body;
    if (c.ok) {
      EXPECT_FALSE(*battery);
      EXPECT_FALSE(*sleep);
    } else {
      EXPECT_EQ(battery.error().Text(), c.error);
      EXPECT_EQ(sleep.error().Text(), c.error);
    }
  }
}

TEST_F(WellnessGetTest, SleepAsksForTheUsersNight) {
  auto got = DailySleepDTO{}.Get(day_, *client_);
  ASSERT_TRUE(got) << got.error().Text();
  auto reqs = server().Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(
      reqs[0].target,
      "/wellness-service/wellness/dailySleepData/runner?nonSleepBufferMinutes=60&date=2024-03-05");
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->DailySleepDTO.UserProfilePK, 7300001);
  EXPECT_GT((*got)->DailySleepDTO.SleepScores.TotalSleepSeconds, 0);
  ASSERT_TRUE((*got)->SleepMovement);
  EXPECT_FALSE((*got)->SleepMovement->empty());
}

TEST_F(WellnessGetTest, UserNameIsOnePathSegment) {
  struct Case {
    std::string user, segment;
  } cases[] = {
      {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
      {"first last@x", "first%20last%40x"},
      {"..", "%2E%2E"},
  };
  for (const auto& c : cases) {
    server().ClearRequests();
    client_->Username = c.user;
    ASSERT_TRUE(DailySleepDTO{}.Get(day_, *client_)) << c.user;
    auto reqs = server().Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/wellness-service/wellness/dailySleepData/" + c.segment +
                                  "?nonSleepBufferMinutes=60&date=2024-03-05");
  }
}

TEST_F(WellnessGetTest, NightWithoutSleepYieldsNothing) {
  for (const char* body : {R"({"dailySleepDTO": {"id": null, "calendarDate": "2024-03-05"}})",
                           R"({"dailySleepDTO": null})", R"({"dailySleepDTO": {"x": 1}})", "{}"}) {
    server().Handle("GET", "/wellness-service/wellness/dailySleepData/runner", Answer::JSON(body));
    auto got = DailySleepDTO{}.Get(day_, *client_);
    ASSERT_TRUE(got) << body;
    EXPECT_FALSE(*got) << body;
  }
}

TEST_F(WellnessGetTest, HRVAndWeightSendNothingEvenWithoutSignIn) {
  auto fresh = *client::NewClient("unreachable.invalid");
  EXPECT_FALSE(*HRVData{}.Get(day_, *fresh));
  EXPECT_FALSE(*WeightData{}.Get(day_, *fresh));
  EXPECT_EQ(server().RequestCount(), 0u);
}

}  // namespace
}  // namespace tether::data
