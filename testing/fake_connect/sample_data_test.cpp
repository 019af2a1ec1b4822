/*
 * Checks the generated sample year by decoding it, counting it and comparing its answers with each
 * other, without any server. The activity tests share one fixed anchor date, so every offset in
 * days is counted back from the same day. Random details are judged by ranges and totals, while
 * the landmarks, such as the race, are matched by name. The wellness test walks a year day by day
 * and requires the separate sources to have the same nights and the same figures.
 */
#include "testing/fake_connect/sample_data.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "testing/fake_connect/wellness_samples.h"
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
  // Comparing the marshalled text covers each field and the order of the entries in one step.
  EXPECT_EQ(tether::json::Marshal(a), tether::json::Marshal(b));
  std::vector<tether::types::Activity> list;
  ASSERT_TRUE(tether::types::Decode(tether::json::Value(a), list));
  bool has_slash = false, no_distance = false, no_hr = false;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) {
      // Equal start times pass; only an entry later than the one before it fails.
      EXPECT_LE(list[i].StartTimeGMT.time, list[i - 1].StartTimeGMT.time);
    }
    EXPECT_FALSE(list[i].StartTimeGMT.IsZero());
    // These flags gather over the whole list: a name with a slash, a zero distance and a zero
    // heart rate must each turn up at least once, in any entry.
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
    // Both sides are whole days since 1970, so the time of day drops out: a start at 07:00 on 28
    // June gives 2 against the anchor of 30 June.
    const int64_t back = anchorDay - start->Unix() / 86400;
    if (sport == "running" && a["activityName"] != "City Marathon")
      days[back] += a["duration"].get<double>();
    // A new sport starts at distance 0 with an empty name, and of equal distances the first seen,
    // hence the newest, stays.
    auto& l = longest[sport];
    if (a["distance"].get<double>() > l.first) l = {a["distance"], a["activityName"]};
  }
  EXPECT_EQ(sports.size(), 6u);
  // Both bounds count, so 36 to 49 is fourteen days, as are the other two windows, and the totals
  // compare directly. A day without a run is inserted as 0 and adds nothing.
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
  // The range holds 31 + 28 + 31 = 90 days, so the two bounds below ask for between 1 and 19
  // missing days.
  auto steps = SampleDailyStats("steps", "2026-01-01", "2026-03-31");
  ASSERT_TRUE(steps.is_array());
  EXPECT_LT(steps.size(), 90u);
  EXPECT_GT(steps.size(), 70u);
  EXPECT_EQ(steps.front()["calendarDate"], "2026-01-01");
  EXPECT_TRUE(steps.front()["values"].contains("totalSteps"));
  // A start after the end gives an empty array, not an error.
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
    // The bound check in the loop protects the write into this vector, which has one slot per
    // descriptor.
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
      // One cell per descriptor is a precondition of the column lookup below.
      ASSERT_EQ(row["metrics"].size(), order.size());
      if (column.count("directHeartRate") != 0) {
        const Value& hr = row["metrics"][column["directHeartRate"]];
        // A null cell has no number to read, so it is counted and passed over before the range
        // checks.
        if (hr.is_null()) {
          ++nulls;
          continue;
        }
        EXPECT_GE(hr.get<double>(), 50);
        // A single row may exceed the entry's own maximum by two beats.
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

// A later feature reads a year of these: the kinds must agree with each other, day by day.
TEST(SampleData, AYearOfWellnessAgreesWithItself) {
  using tether::json::Value;
  // Day 0 is 1 July 2025 and day 364 is 30 June 2026, the same span as the weight range further
  // down.
  const auto first = *tether::types::ParseDate("2025-07-01");
  int nights = 0, building = 0, crossesMidnight = 0;
  for (int d = 0; d < 365; ++d) {
    const std::string date = first.Add(d * 86400 * tether::types::kSecond).Format("%Y-%m-%d");
    SCOPED_TRACE(date);
    // Some sources take the day as a number since 1970 and others as date text; both are derived
    // from the same `d`.
    const int64_t day = first.Unix() / 86400 + d;
    auto sleep = SampleDailySleep(date);
    ASSERT_TRUE(sleep);
    const Value& dto = (*sleep)["dailySleepDTO"];
    auto hrv = SampleHRV(date, first);
    auto sleepStats = SampleSleepStats(day);
    // A night without data still has a sleep answer, but with a null id; the other two sources
    // must then return nothing.
    ASSERT_EQ(dto["id"].is_null(), !hrv.has_value());
    ASSERT_EQ(dto["id"].is_null(), !sleepStats.has_value());
    if (!hrv) continue;
    ++nights;
    // Stages add up to the night, the statistics say the same, local is GMT plus an hour.
    const int64_t total = dto["sleepTimeSeconds"];
    EXPECT_EQ(dto["deepSleepSeconds"].get<int64_t>() + dto["lightSleepSeconds"].get<int64_t>() +
                  dto["remSleepSeconds"].get<int64_t>(),
              total);
    EXPECT_EQ((*sleepStats)["totalSleepTime"], total);
    // Timestamps are in milliseconds and the offset in seconds, hence the factor 1000.
    EXPECT_EQ(dto["sleepStartTimestampLocal"].get<int64_t>() -
                  dto["sleepStartTimestampGMT"].get<int64_t>(),
              kSampleOffset * 1000);
    const Value& summary = (*hrv)["hrvSummary"];
    EXPECT_EQ(summary["lastNightAvg"], SampleHRVStats(day).value()["hrv"]);
    EXPECT_GE(summary["lastNight5MinHigh"].get<int>(), summary["lastNightAvg"].get<int>());
    EXPECT_FALSE((*hrv)["hrvReadings"].empty());
    if (summary["baseline"].is_null()) ++building;
    const std::string local = (*hrv)["startTimestampLocal"];
    const std::string gmt = (*hrv)["startTimestampGMT"];
    // The first ten characters are the date. With local time an hour ahead, a start at 23:30 GMT
    // is 00:30 on the next local day.
    if (local.substr(0, 10) != gmt.substr(0, 10)) ++crossesMidnight;
  }
  EXPECT_GT(nights, 300);
  EXPECT_GT(building, 10);  // the first three weeks
  EXPECT_LT(building, 22);
  EXPECT_GT(crossesMidnight, 10);

  // Weigh-ins in grams, newest first, about four a week, some by hand without composition.
  const Value year = SampleWeightRange("2025-07-01", "2026-06-30");
  const Value& list = year["dateWeightList"];
  EXPECT_GT(list.size(), 170u);
  EXPECT_LT(list.size(), 260u);
  int manual = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const double grams = list[i]["weight"];
    EXPECT_GT(grams, 70000);
    EXPECT_LT(grams, 85000);
    if (i > 0) {
      // Dates written year first sort as text in time order; the strict comparison also rules out
      // two entries on one day.
      EXPECT_GT(list[i - 1]["calendarDate"], list[i]["calendarDate"]);
    }
    if (list[i]["bodyFat"].is_null()) ++manual;
  }
  EXPECT_GT(manual, 0);
  EXPECT_TRUE(year["totalAverage"]["weight"].is_number());
}

}  // namespace
}  // namespace fake_connect
