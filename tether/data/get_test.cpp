#include <gtest/gtest.h>

#include "testing/fake_connect/fixture.h"
#include "testing/fake_connect/wellness_routes.h"
#include "tether/client/client.h"
#include "tether/data/body_battery.h"
#include "tether/data/hrv.h"
#include "tether/data/sleep.h"
#include "tether/data/weight.h"
#include "tether/types/date.h"
#include "tether/types/time.h"

namespace tether::data {
namespace {

using fake_connect::Answer;

std::string text(const Moment& m) {
  json::Writer w;
  m.Write(w);
  return w.Take();
}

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
  // The user's day begins at local midnight, an hour east of GMT: the day before in GMT.
  EXPECT_EQ(text(r.CalendarDate), R"("2024-03-05")");
  EXPECT_EQ(text(r.StartTimestampGMT), R"("2024-03-04T23:00:00Z")");
  EXPECT_EQ(text(r.StartTimestampLocal), R"("2024-03-05T00:00:00+01:00")");
  ASSERT_TRUE(r.BodyBatteryValueDescriptors);
  EXPECT_EQ((*r.BodyBatteryValueDescriptors)[2]["bodyBatteryValueDescriptorKey"],
            "bodyBatteryLevel");
  ASSERT_TRUE(r.StressValueDescriptors);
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
    server().Handle("GET", "/hrv-service/hrv/2024-03-05", c.answer);
    auto battery = DailyBodyBatteryStress{}.Get(day_, *client_);
    auto sleep = DailySleepDTO{}.Get(day_, *client_);
    auto hrv = HRVData{}.Get(day_, *client_);
    ASSERT_EQ(battery.has_value(), c.ok) << c.answer.body;
    ASSERT_EQ(sleep.has_value(), c.ok) << c.answer.body;
    ASSERT_EQ(hrv.has_value(), c.ok) << c.answer.body;
    if (c.ok) {
      EXPECT_FALSE(*battery);
      EXPECT_FALSE(*sleep);
      EXPECT_FALSE(*hrv);
    } else {
      EXPECT_EQ(battery.error().Text(), c.error);
      EXPECT_EQ(sleep.error().Text(), c.error);
      EXPECT_EQ(hrv.error().Text(), c.error);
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

TEST_F(WellnessGetTest, HRVOfTheNightWithEveryReading) {
  auto got = HRVData{}.Get(day_, *client_);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(server().Requests().size(), 1u);
  EXPECT_EQ(server().Requests()[0].target, "/hrv-service/hrv/2024-03-05");
  ASSERT_TRUE(*got);
  const HRVData& h = **got;
  EXPECT_EQ(text(h.HRVSummary.CalendarDate), R"("2024-03-05")");
  ASSERT_TRUE(h.HRVSummary.WeeklyAvg && h.HRVSummary.LastNightAvg && h.HRVSummary.Baseline);
  EXPECT_GT(*h.HRVSummary.WeeklyAvg, 20);
  ASSERT_TRUE(h.HRVReadings);
  ASSERT_GT(h.HRVReadings->size(), 40u);  // one every five minutes of the night
  const HRVReading& first = h.HRVReadings->front();
  EXPECT_EQ(first.ReadingTimeLocal.form(), Moment::Form::Instant);
  EXPECT_EQ(first.ReadingTimeLocal.time().Offset(), 3600);
  EXPECT_TRUE(first.ReadingTimeLocal.time().Equal(first.ReadingTimeGMT.time()));
}

TEST_F(WellnessGetTest, NightsWithoutHRVAndTheNewUsersBaseline) {
  server().routes().Clear();
  fake_connect::AddWellnessRoutes(server().routes(),
                                  fake_connect::WellnessOptions{
                                      .authorize = nullptr,
                                      .displayName = nullptr,
                                      .firstDay = *types::ParseDate("2024-03-01"),
                                  });
  // Before the first day: not found; the fourth night: a baseline still building.
  auto before = HRVData{}.Get(*types::ParseDate("2024-02-20"), *client_);
  ASSERT_TRUE(before) << before.error().Text();
  EXPECT_FALSE(*before);
  int building = 0;
  for (int d = 1; d <= 14; ++d) {
    auto night = HRVData{}.Get(*types::AddDays(*types::ParseDate("2024-03-01"), d), *client_);
    ASSERT_TRUE(night) << night.error().Text();
    if (!*night) continue;  // a night without readings
    EXPECT_FALSE((*night)->HRVSummary.Baseline);
    EXPECT_EQ((*night)->HRVSummary.Status, "NONE");
    EXPECT_TRUE((*night)->HRVSummary.WeeklyAvg);
    ++building;
  }
  EXPECT_GT(building, 8);
  server().Handle("GET", "/hrv-service/hrv/2024-03-05", Answer::Status(204));
  auto none = HRVData{}.Get(day_, *client_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  server().Handle("GET", "/hrv-service/hrv/2024-03-05",
                  Answer::JSON(R"({"message":"server"})", 500));
  EXPECT_FALSE(HRVData{}.Get(day_, *client_));
}

TEST_F(WellnessGetTest, WeightOfARangeInKilograms) {
  auto got = WeightData{}.GetRange(day_, 28, *client_);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(server().Requests().size(), 1u);
  EXPECT_EQ(server().Requests()[0].target,
            "/weight-service/weight/dateRange?startDate=2024-02-07&endDate=2024-03-05");
  ASSERT_TRUE(*got);
  const WeightData& w = **got;
  ASSERT_GT(w.DateWeightList.size(), 8u);
  for (const auto& e : w.DateWeightList) {
    ASSERT_TRUE(e.Figures.WeightKg);
    EXPECT_GT(*e.Figures.WeightKg, 60);
    EXPECT_LT(*e.Figures.WeightKg, 95);
    EXPECT_EQ(e.TimestampLocal.time().Offset(), 3600);
  }
  ASSERT_TRUE(w.TotalAverage && w.TotalAverage->WeightKg);
  EXPECT_GT(*w.TotalAverage->WeightKg, 60);

  server().ClearRequests();
  ASSERT_TRUE(WeightData{}.Get(day_, *client_));
  EXPECT_EQ(server().Requests()[0].target,
            "/weight-service/weight/dateRange?startDate=2024-03-05&endDate=2024-03-05");
}

TEST_F(WellnessGetTest, SleepPathTakesTheDisplayNameNotTheUserName) {
  server().routes().Clear();
  fake_connect::AddWellnessRoutes(
      server().routes(),
      fake_connect::WellnessOptions{
          .authorize = nullptr, .displayName = [] { return "runner42"; }, .firstDay = {}});
  client_->Username = "runner@example.com";
  auto refused = DailySleepDTO{}.Get(day_, *client_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().StatusCode(), 403);
  client_->DisplayName = "runner42";
  auto got = DailySleepDTO{}.Get(day_, *client_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(server().Requests().back().target,
            "/wellness-service/wellness/dailySleepData/"
            "runner42?nonSleepBufferMinutes=60&date=2024-03-05");
}

}  // namespace
}  // namespace tether::data
