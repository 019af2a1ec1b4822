#include "tether/stats/paging.h"

#include <gtest/gtest.h>

namespace tether::stats {
using types::DateText;
namespace {

types::Time day(const char* text) { return *types::ParseDate(text); }

constexpr char kSteps[] = "/usersummary-service/stats/steps/daily/{start}/{end}";

TEST(PagePath, DailyTemplatesTakeStartAndEnd) {
  struct Case {
    const char* end;
    int64_t period;
    const char* want;
  } cases[] = {
      {"2024-03-31", 28, "/usersummary-service/stats/steps/daily/2024-03-04/2024-03-31"},
      {"2024-03-31", 1, "/usersummary-service/stats/steps/daily/2024-03-31/2024-03-31"},
      {"2024-03-01", 2, "/usersummary-service/stats/steps/daily/2024-02-29/2024-03-01"},
      {"2024-01-01", 3, "/usersummary-service/stats/steps/daily/2023-12-30/2024-01-01"},
      // A period of 0 or less puts the start after the end.
      {"2024-03-31", 0, "/usersummary-service/stats/steps/daily/2024-04-01/2024-03-31"},
      {"2024-03-31", -2, "/usersummary-service/stats/steps/daily/2024-04-03/2024-03-31"},
  };
  for (const auto& c : cases) {
    auto got = PagePath(kSteps, day(c.end), c.period);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.end << " " << c.period;
  }
}

TEST(PagePath, OnlyFirstPlaceholderAndOtherTemplates) {
  EXPECT_EQ(*PagePath("/a/daily/{start}/{end}/{start}/{end}", day("2024-03-31"), 2),
            "/a/daily/2024-03-30/2024-03-31/{start}/{end}");
  EXPECT_EQ(*PagePath("/weekly/{end}/{period}/{period}", day("2024-03-31"), 4),
            "/weekly/2024-03-31/4/{period}");
}

TEST(PagePath, DateTextIsTheDateInTheTimesOwnZone) {
  // 2024-03-31T23:30:00-02:00 is April 1 in UTC but March 31 in its zone.
  auto late = types::Time::FromUnix(1711935000, 0, -7200);
  EXPECT_EQ(*PagePath(kSteps, late, 1),
            "/usersummary-service/stats/steps/daily/2024-03-31/2024-03-31");
}

TEST(PagePath, AbsurdPeriodsFailInsteadOfOverflowing) {
  for (int64_t period : {INT64_MIN, INT64_MAX, int64_t{-4'000'000'000}}) {
    auto got = PagePath(kSteps, day("2024-03-31"), period);
    ASSERT_FALSE(got) << period;
    EXPECT_EQ(got.error().Text(), "date out of range");
  }
}

json::Value parse(const char* text) { return json::Value::parse(text); }

TEST(FlattenEntries, LiftsValuesThenConvertsNames) {
  auto got = FlattenEntries(parse(R"([
    {"calendarDate": "2024-03-01", "values": {"totalSteps": 9000, "stepGoal": 7000,
                                               "calendarDate": "lifted wins"}},
    {"calendarDate": "2024-03-02", "values": {"values": 1, "restingHR": 50}},
    {"calendarDate": "2024-03-03", "values": [1, 2]},
    {"calendarDate": "2024-03-04", "values": null, "sleepScores": {"overallScore": 80}},
    7, "text", [{"innerKey": 1}], null
  ])"));
  Entries want = {
      parse(R"({"calendar_date": "lifted wins", "total_steps": 9000, "step_goal": 7000})"),
      parse(R"({"calendar_date": "2024-03-02", "resting_hr": 50})"),
      parse(R"({"calendar_date": "2024-03-03", "values": [1, 2]})"),
      parse(R"({"calendar_date": "2024-03-04", "values": null,
                "sleep_scores": {"overall_score": 80}})"),
      parse("7"),
      parse(R"("text")"),
      parse(R"([{"innerKey": 1}])"),
      parse("null"),
  };
  EXPECT_EQ(got, want);
}

TEST(FlattenEntries, AnythingButANonEmptyArrayGivesNoEntries) {
  EXPECT_TRUE(FlattenEntries(std::nullopt).empty());
  for (const char* text : {"[]", "{}", R"({"values": {"a": 1}})", "\"x\"", "3", "true", "null"}) {
    EXPECT_TRUE(FlattenEntries(parse(text)).empty()) << text;
  }
}

struct Call {
  std::string end;
  int64_t period;
  bool operator==(const Call&) const = default;
};

// Answers every page with one entry naming its end, unless told otherwise.
class ListPagesTest : public testing::Test {
 protected:
  PageFetcher fetcher() {
    return [this](const types::Time& end, int64_t period) -> Result<Entries> {
      calls.push_back({DateText(end), period});
      if (calls.size() == fail_at) return Fail("boom");
      if (calls.size() == empty_at) return Entries{};
      return Entries{json::Value(DateText(end)), json::Value(period)};
    };
  }
  std::vector<Call> calls;
  size_t fail_at = 0, empty_at = 0;
};

TEST_F(ListPagesTest, SixtyDaysGoNewestFirstAndComeBackOldestFirst) {
  auto got = ListPages(day("2024-03-31"), 60, 28, fetcher());
  ASSERT_TRUE(got);
  EXPECT_EQ(calls, (std::vector<Call>{{"2024-03-31", 28}, {"2024-03-03", 28}, {"2024-02-04", 4}}));
  EXPECT_EQ(*got, (Entries{"2024-02-04", 4, "2024-03-03", 28, "2024-03-31", 28}));
}

TEST_F(ListPagesTest, RequestCountsAtPageBoundaries) {
  struct Case {
    int64_t period;
    std::vector<Call> want;
  } cases[] = {
      {1, {{"2024-03-31", 1}}},
      {28, {{"2024-03-31", 28}}},
      {29, {{"2024-03-31", 28}, {"2024-03-03", 1}}},
      {56, {{"2024-03-31", 28}, {"2024-03-03", 28}}},
      {0, {{"2024-03-31", 0}}},
      {-5, {{"2024-03-31", -5}}},
  };
  for (const auto& c : cases) {
    calls.clear();
    ASSERT_TRUE(ListPages(day("2024-03-31"), c.period, 28, fetcher()));
    EXPECT_EQ(calls, c.want) << c.period;
  }
}

TEST_F(ListPagesTest, EmptyPageStopsPagingKeepingNewerPages) {
  empty_at = 1;
  auto none = ListPages(day("2024-03-31"), 60, 28, fetcher());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(calls.size(), 1u);

  calls.clear();
  empty_at = 2;
  auto newer = ListPages(day("2024-03-31"), 90, 28, fetcher());
  ASSERT_TRUE(newer);
  EXPECT_EQ(*newer, (Entries{"2024-03-31", 28}));
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ListPagesTest, FirstFailureEndsPaging) {
  fail_at = 2;
  auto got = ListPages(day("2024-03-31"), 60, 28, fetcher());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "boom");
  EXPECT_EQ(calls.size(), 2u);
}

}  // namespace
}  // namespace tether::stats
