#include "testing/fake_connect/sample_data.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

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

// The year shows in trends: a build-up of the runs to a marathon, a taper before it, and the
// bests on their days.
TEST(SampleData, RunsBuildUpTaperAndSetAFewBests) {
  using tether::json::Value;
  const auto list = SampleActivities(Anchor());
  const int64_t anchorDay = Anchor().anchor.Unix() / 86400;
  std::map<int64_t, double> days;  // running seconds per day back from the newest
  std::set<std::string> sports;
  std::map<std::string, std::pair<double, std::string>> longest;  // per sport
  for (const Value& a : list) {
    const std::string sport = a["activityType"]["typeKey"];
    sports.insert(sport);
    const auto start = tether::types::ParseZoneless(a["startTimeGMT"].get<std::string>(), ' ');
    ASSERT_TRUE(start);
    const int64_t back = anchorDay - start->Unix() / 86400;
    if (sport == "running" && a["activityName"] != "City Marathon")
      days[back] += a["duration"].get<double>();
    auto& l = longest[sport];
    if (a["distance"].get<double>() > l.first) l = {a["distance"], a["activityName"]};
  }
  EXPECT_EQ(sports.size(), 6u);
  const auto sum = [&](int64_t from, int64_t to) {
    double t = 0;
    for (int64_t b = from; b <= to; ++b) t += days[b];
    return t;
  };
  // Days 36..49 back are the taper, 50..133 the build-up, its peak nearest the taper.
  const double taper = sum(36, 49);
  const double peak = sum(50, 63);
  const double early = sum(120, 133);
  EXPECT_GT(peak, early * 1.3) << peak << " " << early;
  EXPECT_LT(taper * 1.5, peak) << taper << " " << peak;
  EXPECT_EQ(longest["running"].second, "City Marathon");
  EXPECT_EQ(longest["cycling"].second, "Big Day Out");
  EXPECT_EQ(longest["hiking"].second, "Mountain Hike");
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

TEST(SampleData, DetailsFitEachActivity) {
  using tether::json::Value;
  const auto list = SampleActivities(Anchor());
  std::set<std::vector<std::string>> orders;
  size_t nulls = 0;
  for (const Value& a : list) {
    const std::string sport = a["activityType"]["typeKey"];
    SCOPED_TRACE(sport + " " + std::to_string(a["activityId"].get<int64_t>()));
    const Value d = SampleActivityDetails(a, 200);
    // The keys in column order, and where each channel sits.
    std::map<std::string, size_t> column;
    std::vector<std::string> order(d["metricDescriptors"].size());
    for (const Value& m : d["metricDescriptors"]) {
      const size_t at = m["metricsIndex"];
      ASSERT_LT(at, order.size());
      order[at] = m["key"];
      column[m["key"]] = at;
    }
    orders.insert(order);
    EXPECT_EQ(column.count("directHeartRate"), a["averageHR"].get<double>() > 0 ? 1u : 0u);
    const bool indoor = sport == "lap_swimming" || sport == "strength_training";
    EXPECT_EQ(column.count("directElevation"), indoor ? 0u : 1u);
    const Value& rows = d["activityDetailMetrics"];
    ASSERT_GE(rows.size(), 2u);
    EXPECT_LE(rows.size(), 200u);
    for (const Value& row : rows) {
      ASSERT_EQ(row["metrics"].size(), order.size());
      if (column.count("directHeartRate") != 0) {
        const Value& hr = row["metrics"][column["directHeartRate"]];
        if (hr.is_null()) {
          ++nulls;
          continue;
        }
        EXPECT_GE(hr.get<double>(), 50);
        EXPECT_LE(hr.get<double>(), a["maxHR"].get<double>() + 2);
      }
    }
  }
  EXPECT_EQ(tether::json::Marshal(SampleActivityDetails(list[0])),
            tether::json::Marshal(SampleActivityDetails(list[0])));
  // Descriptor order differs from one activity to the next; a few cells are null.
  EXPECT_GT(orders.size(), 10u);
  EXPECT_GT(nulls, 0u);
}

}  // namespace
}  // namespace fake_connect
