#include <gtest/gtest.h>

#include "testing/fake_connect/fixture.h"
#include "testing/fake_connect/wellness_routes.h"
#include "tether/client/client.h"
#include "tether/stats.h"

namespace tether::stats {
namespace {

using fake_connect::Answer;

class StatsListTest : public fake_connect::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    fake_connect::AddWellnessRoutes(server().routes(), "Bearer tok");
    client_ = *client::NewClient("", context());
    client_->AuthToken = "Bearer tok";
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : server().Requests()) out.push_back(r.target);
    return out;
  }
  types::Time end_ = *types::ParseDate("2024-03-31");
  std::shared_ptr<client::Client> client_;
};

TEST_F(StatsListTest, EachKindPagesItsOwnPathTwentyEightDaysAtATime) {
  const std::pair<const char*, const char*> cases[] = {
      {"steps", "steps"},         {"stress", "stress"},
      {"hydration", "hydration"}, {"intensity", "intensity_minutes"},
      {"sleep", "sleep"},         {"hrv", "hrv"},
  };
  ASSERT_EQ(Kinds().size(), std::size(cases));
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    const Kind* kind = FindKind(name);
    ASSERT_NE(kind, nullptr);
    server().ClearRequests();
    auto got = List(*kind, end_, 29, *client_);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(
        paths(),
        (std::vector<std::string>{
            "/usersummary-service/stats/" + std::string(path) + "/daily/2024-03-04/2024-03-31",
            "/usersummary-service/stats/" + std::string(path) + "/daily/2024-03-03/2024-03-03"}));
  }
  EXPECT_EQ(FindKind("intensity_minutes"), nullptr);
  EXPECT_EQ(FindKind(""), nullptr);
}

TEST_F(StatsListTest, SixtyDaysComeOldestFirstFlattenedAndConverted) {
  auto got = List(*FindKind("steps"), end_, 60, *client_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "/usersummary-service/stats/steps/daily/2024-03-04/2024-03-31",
                         "/usersummary-service/stats/steps/daily/2024-02-05/2024-03-03",
                         "/usersummary-service/stats/steps/daily/2024-02-01/2024-02-04"}));
  ASSERT_FALSE(got->empty());
  std::string previous;
  for (const auto& e : *got) {
    ASSERT_TRUE(e.is_object());
    std::string date = e.at("calendar_date").get<std::string>();
    EXPECT_LT(previous, date);
    previous = date;
    EXPECT_TRUE(e.contains("total_steps")) << e.dump();
    EXPECT_TRUE(e.contains("step_goal"));
    EXPECT_FALSE(e.contains("values"));
  }
  EXPECT_LE(previous, "2024-03-31");
  for (const auto& r : server().Requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok");
    EXPECT_EQ(r.Header("User-Agent"), "GCM-iOS-5.7.2.1");
  }
}

TEST_F(StatsListTest, OddAnswersGiveNoEntriesOrKeepElements) {
  const std::string path = "/usersummary-service/stats/hrv/daily/2024-03-31/2024-03-31";
  struct Case {
    Answer answer;
    std::string want;  // compact JSON of the entries
  } cases[] = {
      {Answer::JSON(R"({"calendarDate": "2024-03-31"})"), "[]"},
      {Answer::JSON("[]"), "[]"},
      {Answer::JSON("null"), "[]"},
      {Answer::Status(204), "[]"},
      {Answer::JSON(R"([1, "two", null, [{"restingHR": 1}]])"),
       R"([1,"two",null,[{"restingHR":1}]])"},
      {Answer::JSON(R"([{"calendarDate": "2024-03-31", "values": 5}])"),
       R"([{"calendar_date":"2024-03-31","values":5}])"},
      {Answer::JSON(R"([{"calendarDate": "2024-03-31", "values": {"restingHR": 50.0}}])"),
       R"([{"calendar_date":"2024-03-31","resting_hr":50}])"},
  };
  for (const auto& c : cases) {
    server().Handle("GET", path, c.answer);
    auto got = List(*FindKind("hrv"), end_, 1, *client_);
    ASSERT_TRUE(got) << got.error().Text();
    json::Value list = json::Value::array();
    for (const auto& e : *got) list.push_back(e);
    EXPECT_EQ(json::Marshal(list), c.want) << c.answer.body;
  }
}

TEST_F(StatsListTest, FailedPageEndsPagingWithItsError) {
  server().Handle("GET", "/usersummary-service/stats/stress/daily/2024-02-05/2024-03-03",
                  Answer::JSON(R"({"message":"boom"})", 500));
  auto got = List(*FindKind("stress"), end_, 90, *client_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), R"(HTTP error (500): {"message":"boom"})");
  EXPECT_EQ(server().RequestCount(), 2u);
}

TEST_F(StatsListTest, EmptyNewestPageStopsPaging) {
  server().Handle("GET", "/usersummary-service/stats/sleep/daily/2024-03-04/2024-03-31",
                  Answer::JSON("[]"));
  auto got = List(*FindKind("sleep"), end_, 60, *client_);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(server().RequestCount(), 1u);
}

}  // namespace
}  // namespace tether::stats
