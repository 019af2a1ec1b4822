#include "internal/garmin/details.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pacedeck::garmin {
namespace {

using tether::json::Value;

Value parse(const std::string& text) {
  auto v = tether::json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

ActivitySeries read(const std::string& text) {
  auto s = ParseActivityDetails(parse(text));
  EXPECT_TRUE(s) << s.error().Text();
  return s ? *s : ActivitySeries{};
}

using Series = std::vector<double>;

TEST(ParseActivityDetails, ColumnsComeFromTheDescriptorsWhateverTheirOrder) {
  // The same three rows under two numberings of the columns.
  const char* byTime = R"({
    "metricDescriptors": [
      {"metricsIndex": 0, "key": "directTimestamp"},
      {"metricsIndex": 1, "key": "directHeartRate"},
      {"metricsIndex": 2, "key": "directElevation"}],
    "activityDetailMetrics": [
      {"metrics": [1000, 120, 31.5]}, {"metrics": [2000, 125, 32.0]},
      {"metrics": [3000, 131, 30.5]}]})";
  const char* shuffled = R"({
    "metricDescriptors": [
      {"metricsIndex": 2, "key": "directTimestamp"},
      {"metricsIndex": 0, "key": "directElevation"},
      {"metricsIndex": 1, "key": "directHeartRate"}],
    "activityDetailMetrics": [
      {"metrics": [31.5, 120, 1000]}, {"metrics": [32.0, 125, 2000]},
      {"metrics": [30.5, 131, 3000]}]})";
  for (const char* text : {byTime, shuffled}) {
    const ActivitySeries s = read(text);
    EXPECT_EQ(s.HeartRate, (Series{120, 125, 131}));
    EXPECT_EQ(s.Elevation, (Series{31.5, 32.0, 30.5}));
  }
}

TEST(ParseActivityDetails, MalformedPartsAreSkippedNotFatal) {
  const std::string hrFirst =
      R"("metricDescriptors": [{"metricsIndex": 0, "key": "directHeartRate"},
                                   {"metricsIndex": 1, "key": "directElevation"}])";
  struct Case {
    const char* name;
    std::string answer;
    Series heartRate, elevation;
  } cases[] = {
      {"no elevation channel",
       R"({"metricDescriptors": [{"metricsIndex": 0, "key": "directHeartRate"}],
           "activityDetailMetrics": [{"metrics": [100]}, {"metrics": [101]}]})",
       {100, 101},
       {}},
      {"no channel at all",
       R"({"metricDescriptors": [], "activityDetailMetrics": [{"metrics": [1]}]})",
       {},
       {}},
      {"descriptors absent", R"({"activityDetailMetrics": [{"metrics": [1, 2]}]})", {}, {}},
      {"rows null", "{" + hrFirst + R"(, "activityDetailMetrics": null})", {}, {}},
      {"rows absent", "{" + hrFirst + "}", {}, {}},
      {"rows not a list",
       "{" + hrFirst + R"(, "activityDetailMetrics": {"metrics": [1, 2]}})",
       {},
       {}},
      {"an empty object", "{}", {}, {}},
      {"rows that are not objects",
       "{" + hrFirst +
           R"(, "activityDetailMetrics": [[1, 2], 7, null, "x", {"metrics": [90, 5]}]})",
       {90},
       {5}},
      {"metrics null, absent or not a list",
       "{" + hrFirst +
           R"(, "activityDetailMetrics": [{"metrics": null}, {}, {"metrics": 4}, {"metrics": [91, 6]}]})",
       {91},
       {6}},
      {"metrics shorter than the descriptors",
       "{" + hrFirst + R"(, "activityDetailMetrics": [{"metrics": [92]}, {"metrics": []}]})",
       {92},
       {}},
      {"null and non-numeric cells",
       "{" + hrFirst +
           R"(, "activityDetailMetrics": [{"metrics": [null, 7]}, {"metrics": ["93", 8]},
                                         {"metrics": [true, null]}, {"metrics": [{}, [9]]},
                                         {"metrics": [94, 10]}]})",
       {94},
       {7, 8, 10}},
      {"descriptor entries of the wrong shape",
       R"({"metricDescriptors": [7, null, {"key": "directHeartRate"},
                                 {"metricsIndex": "0", "key": "directHeartRate"},
                                 {"metricsIndex": 0, "key": 5},
                                 {"metricsIndex": 1, "key": "directElevation"}],
           "activityDetailMetrics": [{"metrics": [95, 11]}]})",
       {},
       {11}},
      {"descriptors not a list",
       R"({"metricDescriptors": {"metricsIndex": 0, "key": "directHeartRate"},
           "activityDetailMetrics": [{"metrics": [96]}]})",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ActivitySeries s = read(c.answer);
    EXPECT_EQ(s.HeartRate, c.heartRate);
    EXPECT_EQ(s.Elevation, c.elevation);
  }
}

TEST(ParseActivityDetails, HostileIndexesAndNumbersGiveTheSafeDefault) {
  struct Case {
    const char* name;
    const char* answer;
    Series heartRate, elevation;
  } cases[] = {
      {"both channels on one column",
       R"({"metricDescriptors": [{"metricsIndex": 0, "key": "directHeartRate"},
                                 {"metricsIndex": 0, "key": "directElevation"}],
           "activityDetailMetrics": [{"metrics": [97]}]})",
       {97},
       {97}},
      {"a channel described twice: the first usable descriptor wins",
       R"({"metricDescriptors": [{"metricsIndex": 1, "key": "directHeartRate"},
                                 {"metricsIndex": 0, "key": "directHeartRate"}],
           "activityDetailMetrics": [{"metrics": [1, 98]}]})",
       {98},
       {}},
      {"indexes out of range, negative, fractional or huge",
       R"({"metricDescriptors": [{"metricsIndex": 5, "key": "directHeartRate"},
                                 {"metricsIndex": -1, "key": "directElevation"},
                                 {"metricsIndex": 0.5, "key": "directElevation"},
                                 {"metricsIndex": 1e300, "key": "directElevation"}],
           "activityDetailMetrics": [{"metrics": [1, 2]}]})",
       {},
       {}},
      {"huge and tiny numbers",
       R"({"metricDescriptors": [{"metricsIndex": 0, "key": "directHeartRate"},
                                 {"metricsIndex": 1, "key": "directElevation"}],
           "activityDetailMetrics": [{"metrics": [1e308, -1e308]}, {"metrics": [1.7e308, 12]},
                                     {"metrics": [99, -4.5e-320]}, {"metrics": ["NaN", "Infinity"]}]})",
       {99},
       {12, -4.5e-320}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = tether::json::Parse(c.answer);
    ASSERT_TRUE(v) << v.error().Text();
    auto s = ParseActivityDetails(*v);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->HeartRate, c.heartRate);
    EXPECT_EQ(s->Elevation, c.elevation);
  }
}

TEST(ParseActivityDetails, AnAnswerThatIsNotAnObjectFails) {
  for (const char* text : {"null", "[]", "[{\"metrics\": [1]}]", "\"details\"", "42"}) {
    SCOPED_TRACE(text);
    auto s = ParseActivityDetails(parse(text));
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Text().find("activity details"), std::string::npos) << s.error().Text();
  }
}

TEST(ParseActivityDetails, ALongAnswerIsReducedToTheCap) {
  // 100,000 rows: heart rate climbing by one per row, elevation constant, every tenth cell null.
  Value rows = Value::array();
  for (int i = 0; i < 100000; ++i) {
    Value hr = i % 10 == 5 ? Value() : Value(static_cast<double>(i));
    rows.push_back({{"metrics", Value::array({hr, 250.0})}});
  }
  Value answer = {
      {"metricDescriptors", Value::array({{{"metricsIndex", 0}, {"key", "directHeartRate"}},
                                          {{"metricsIndex", 1}, {"key", "directElevation"}}})},
      {"activityDetailMetrics", rows}};
  auto s = ParseActivityDetails(answer);
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_EQ(s->HeartRate.size(), kMaxSeriesPoints);
  ASSERT_EQ(s->Elevation.size(), kMaxSeriesPoints);
  EXPECT_EQ(s->HeartRate.front(), 0);
  EXPECT_EQ(s->HeartRate.back(), 99999);
  for (size_t i = 1; i < s->HeartRate.size(); ++i)
    EXPECT_LT(s->HeartRate[i - 1], s->HeartRate[i]) << i;
  for (double e : s->Elevation) EXPECT_EQ(e, 250);
}

TEST(ReduceSeries, KeepsTheEndsAndAveragesEqualBuckets) {
  struct Case {
    Series in;
    size_t max;
    Series out;
  } cases[] = {
      {{}, 4, {}},
      {{1, 2, 3}, 3, {1, 2, 3}},
      // Inner points 2..7 in two buckets of three.
      {{1, 2, 3, 4, 5, 6, 7, 8}, 4, {1, 3, 6, 8}},
      // Five inner points in two buckets: two and three.
      {{0, 10, 20, 30, 40, 50, 60}, 4, {0, 15, 40, 60}},
      {{1, 2, 3, 4}, 2, {1, 4}},
      {{1, 2, 3, 4}, 1, {1}},
      {{1, 2, 3, 4}, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReduceSeries(c.in, c.max), c.out) << c.in.size() << " to " << c.max;
  }
  // One more point than the cap: every inner bucket holds one point but the last holds two.
  Series ramp(kMaxSeriesPoints + 1);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i);
  const Series reduced = ReduceSeries(ramp);
  ASSERT_EQ(reduced.size(), kMaxSeriesPoints);
  EXPECT_EQ(reduced.front(), 0);
  EXPECT_EQ(reduced.back(), static_cast<double>(kMaxSeriesPoints));
}

TEST(DetailsPath, AsksForTheChartRowsWithoutTheTrack) {
  EXPECT_EQ(DetailsPath("17000020000"),
            "/activity-service/activity/17000020000/details?maxChartSize=2000&maxPolylineSize=0");
}

}  // namespace
}  // namespace pacedeck::garmin
