#include "testing/fake_connect/sample_data.h"

#include <gtest/gtest.h>

#include "tether/types/records.h"

namespace fake_connect {
namespace {

SampleOptions Anchor() {
  SampleOptions o;
  o.anchor = *tether::types::ParseDate("2026-06-30");
  return o;
}

TEST(SampleData, ActivitiesDecodeAreDeterministicAndNewestFirst) {
  auto a = SampleActivities(Anchor());
  auto b = SampleActivities(Anchor());
  ASSERT_GT(a.size(), 200u);
  EXPECT_EQ(tether::json::Marshal(a), tether::json::Marshal(b));
  std::vector<tether::types::Activity> list;
  ASSERT_TRUE(tether::types::Decode(tether::json::Value(a), list));
  bool has_slash = false, no_distance = false, no_hr = false;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(list[i].StartTimeGMT.time, list[i - 1].StartTimeGMT.time);
    }
    EXPECT_FALSE(list[i].StartTimeGMT.IsZero());
    has_slash |= list[i].ActivityName.find('/') != std::string::npos;
    no_distance |= list[i].Distance == 0;
    no_hr |= list[i].AverageHR == 0;
  }
  EXPECT_TRUE(has_slash && no_distance && no_hr);
}

TEST(SampleData, StatsHaveGapsAndStayInRange) {
  auto steps = SampleDailyStats("steps", "2026-01-01", "2026-03-31");
  ASSERT_TRUE(steps.is_array());
  EXPECT_LT(steps.size(), 90u);
  EXPECT_GT(steps.size(), 70u);
  EXPECT_EQ(steps.front()["calendarDate"], "2026-01-01");
  EXPECT_TRUE(steps.front()["values"].contains("totalSteps"));
  EXPECT_TRUE(SampleDailyStats("steps", "2026-02-01", "2026-01-01").empty());
}

}  // namespace
}  // namespace fake_connect
