/*
 * Exercises the details parser with small hand-written answers and the two reducers with short
 * number lists. The parser cases cover column lookup, the time axis, gaps, malformed shapes and
 * the row limit; the reducer cases fix the bucket borders. Expected values are exact doubles,
 * which works because the chosen inputs give means that doubles hold exactly. Series that contain
 * gaps need the matcher below, since NaN is unequal to itself.
 */
#include "internal/garmin/details.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pacedeck::garmin {
namespace {

using Series = std::vector<double>;

// For answers that should parse. A failure is reported but not fatal: the caller gets empty series
// and its own expectations go on. The message, which reads s.error(), is built only when the
// expectation has failed.
ActivitySeries read(const std::string& text) {
  auto s = ParseActivityDetails(text);
  EXPECT_TRUE(s) << text << ": " << s.error().Text();
  return s ? *s : ActivitySeries{};
}

// Series compared with NaN as a value of its own: a gap.
MATCHER_P(SameSeries, want, "") {
  // Sizes are compared first, so that want[i] below stays in range.
  if (arg.size() != want.size()) return false;
  for (size_t i = 0; i < arg.size(); ++i) {
    // A gap on one side only is a mismatch; gaps on both sides count as equal and skip the value
    // comparison.
    if (std::isnan(arg[i]) != std::isnan(want[i])) return false;
    if (!std::isnan(arg[i]) && arg[i] != want[i]) return false;
  }
  return true;
}

const double kGap = std::numeric_limits<double>::quiet_NaN();

TEST(ParseActivityDetails, ColumnsComeFromTheDescriptorsWhateverTheirOrder) {
  // The same three rows under two numberings of the columns, descriptors before and after the
  // rows.
  const char* byTime = R"({
    "metricDescriptors": [
      {"metricsIndex": 0, "key": "directTimestamp"},
      {"metricsIndex": 1, "key": "directHeartRate", "unit": {"key": "bpm"}},
      {"metricsIndex": 2, "key": "directElevation"}],
    "activityDetailMetrics": [
      {"metrics": [1000, 120, 31.5]}, {"metrics": [2000, 125, 32.0]},
      {"metrics": [3000, 131, 30.5]}]})";
  // With the rows first, the cells must be kept until the descriptors are known. The nested "key"
  // values "bpm" and "ms" must not replace the channel names, or those channels would not be
  // found.
  const char* shuffled = R"({
    "activityDetailMetrics": [
      {"metrics": [31.5, 120, 1000]}, {"metrics": [32.0, 125, 2000]},
      {"metrics": [30.5, 131, 3000]}],
    "metricDescriptors": [
      {"metricsIndex": 2, "key": "directTimestamp", "unit": {"key": "ms"}},
      {"metricsIndex": 0, "key": "directElevation"},
      {"metricsIndex": 1, "key": "directHeartRate"}]})";
  for (const char* text : {byTime, shuffled}) {
    const ActivitySeries s = read(text);
    EXPECT_EQ(s.HeartRate, (Series{120, 125, 131}));
    EXPECT_EQ(s.Elevation, (Series{31.5, 32.0, 30.5}));
    // The first stamp, 1000 ms, becomes second 0, so the stamps 1000, 2000 and 3000 give 0, 1 and
    // 2.
    EXPECT_EQ(s.Time, (Series{0, 1, 2}));
    EXPECT_TRUE(s.Distance.empty());
  }
}

TEST(ParseActivityDetails, ChannelsStayAlignedOnTheTimeAxis) {
  // A strap that drops out in the middle of the session, elevation that is missing at the
  // start, a row whose duration is null (its timestamp gives its time) and one with no time.
  const char* answer = R"({
    "measurementCount": 5,
    "metricDescriptors": [
      {"metricsIndex": 0, "key": "sumDuration"}, {"metricsIndex": 1, "key": "directHeartRate"},
      {"metricsIndex": 2, "key": "directElevation"}, {"metricsIndex": 3, "key": "sumDistance"},
      {"metricsIndex": 4, "key": "directTimestamp"}],
    "activityDetailMetrics": [
      {"metrics": [0, 100, null, 0, 5000]},
      {"metrics": [5, 110, 20, 15, 10000]},
      {"metrics": [10, null, 21, 30, 15000]},
      {"metrics": [null, null, 22, 45, 20000]},
      {"metrics": [null, 130, 23, 60, null]},
      {"metrics": [20, 140, "x", 75, 25000]}]})";
  const ActivitySeries s = read(answer);
  // The first row ties 0 s to 5000 ms, so the fourth row's stamp gives (20000 - 5000) / 1000 = 15.
  // The fifth row has neither value and drops out whole, along with its 130, 23 and 60.
  EXPECT_EQ(s.Time, (Series{0, 5, 10, 15, 20}));
  EXPECT_THAT(s.HeartRate, SameSeries(Series{100, 110, kGap, kGap, 140}));
  // The text cell "x" is a gap just like null, and it does not shift the cells after it.
  EXPECT_THAT(s.Elevation, SameSeries(Series{kGap, 20, 21, 22, kGap}));
  // Plain equality is enough here, because every row that has a time also has a distance.
  EXPECT_EQ(s.Distance, (Series{0, 15, 30, 45, 75}));
}

TEST(ParseActivityDetails, TimestampsAloneGiveTheTimeAxis) {
  // Milliseconds since 1970, as the service sends them; one absurd stamp is left out.
  const ActivitySeries s = read(R"({
    "metricDescriptors": [{"metricsIndex": 0, "key": "directTimestamp"},
                          {"metricsIndex": 1, "key": "directHeartRate"}],
    "activityDetailMetrics": [{"metrics": [1788568200000, 120]},
                              {"metrics": [1788568205000, 121]},
                              {"metrics": [1e308, 122]},
                              {"metrics": [1788568215000, 123]}]})");
  // The stamps lie far above kMaxCell, so this also shows that they are not read through the limit
  // for measured values. The 1e308 stamp gives a time far beyond that limit, and its heart rate
  // 122 goes with it.
  EXPECT_EQ(s.Time, (Series{0, 5, 15}));
  EXPECT_EQ(s.HeartRate, (Series{120, 121, 123}));
}

TEST(ParseActivityDetails, WithoutATimeAxisTheValuesAreKeptInRowOrder) {
  const ActivitySeries s = read(R"({
    "metricDescriptors": [{"metricsIndex": 0, "key": "directHeartRate"},
                          {"metricsIndex": 1, "key": "directElevation"}],
    "activityDetailMetrics": [{"metrics": [null, 7]}, {"metrics": ["93", 8]},
                              {"metrics": [true, null]}, {"metrics": [{}, [9]]},
                              {"metrics": [94, 10]}, {"metrics": [1e308, 1.7e308]}, {}]})");
  // Null, text, a boolean and an object are all gaps, and 1e308 is finite but above kMaxCell. The
  // last row, {}, has no "metrics" and adds nothing.
  EXPECT_EQ(s.HeartRate, (Series{94}));
  // Three values against one for heart rate: without a time axis each channel drops its own gaps,
  // and the two need not match in length. The list [9] counts as one gap; its 9 is not read as a
  // cell.
  EXPECT_EQ(s.Elevation, (Series{7, 8, 10}));
  EXPECT_TRUE(s.Time.empty());
}

// Null: the series stay unfetched and the next sync asks again. Empty: the answer is whole and
// has no such channel.
TEST(ParseActivityDetails, MalformedAnswersFailWhereWellFormedOnesWithoutAChannelGiveEmpty) {
  // Two sound descriptors without the outer braces, for the cases where only the rows are at
  // fault.
  const std::string descriptors =
      R"("metricDescriptors": [{"metricsIndex": 0, "key": "directHeartRate"},
                               {"metricsIndex": 1, "key": "directElevation"}])";
  // For a malformed case the two series stay empty and are not compared; only the failure and its
  // message are checked. Among the well-formed cases, two channels may share a column, and no rows
  // at all is a valid answer.
  struct Case {
    const char* name;
    std::string answer;
    bool malformed;
    Series heartRate, elevation;
  } cases[] = {
      {"no elevation channel",
       R"({"metricDescriptors": [{"metricsIndex": 0, "key": "directHeartRate"}],
           "activityDetailMetrics": [{"metrics": [100]}, {"metrics": [101]}]})",
       false,
       {100, 101},
       {}},
      {"no channel at all",
       R"({"metricDescriptors": [], "activityDetailMetrics": [{"metrics": [1]}]})",
       false,
       {},
       {}},
      {"no rows", "{" + descriptors + R"(, "activityDetailMetrics": []})", false, {}, {}},
      {"both channels on one column",
       R"({"metricDescriptors": [{"metricsIndex": 0, "key": "directHeartRate"},
                                 {"metricsIndex": 0, "key": "directElevation"}],
           "activityDetailMetrics": [{"metrics": [97]}]})",
       false,
       {97},
       {97}},
      {"descriptors null",
       R"({"metricDescriptors": null, "activityDetailMetrics": [{"metrics": [1]}]})",
       true,
       {},
       {}},
      {"descriptors absent", R"({"activityDetailMetrics": [{"metrics": [1, 2]}]})", true, {}, {}},
      {"descriptors an object",
       R"({"metricDescriptors": {"metricsIndex": 0, "key": "directHeartRate"},
           "activityDetailMetrics": [{"metrics": [96]}]})",
       true,
       {},
       {}},
      {"rows null", "{" + descriptors + R"(, "activityDetailMetrics": null})", true, {}, {}},
      {"rows absent", "{" + descriptors + "}", true, {}, {}},
      {"rows an object",
       "{" + descriptors + R"(, "activityDetailMetrics": {"metrics": [1, 2]}})",
       true,
       {},
       {}},
      {"a row that is a list",
       "{" + descriptors + R"(, "activityDetailMetrics": [[1, 2], {"metrics": [90, 5]}]})",
       true,
       {},
       {}},
      {"a row that is null",
       "{" + descriptors + R"(, "activityDetailMetrics": [null]})",
       true,
       {},
       {}},
      {"metrics null",
       "{" + descriptors + R"(, "activityDetailMetrics": [{"metrics": null}]})",
       true,
       {},
       {}},
      {"metrics an object",
       "{" + descriptors + R"(, "activityDetailMetrics": [{"metrics": {"0": 1}}]})",
       true,
       {},
       {}},
      {"a descriptor that is not an object",
       R"({"metricDescriptors": [7], "activityDetailMetrics": []})",
       true,
       {},
       {}},
      {"a descriptor without an index",
       R"({"metricDescriptors": [{"key": "directHeartRate"}], "activityDetailMetrics": []})",
       true,
       {},
       {}},
      {"a descriptor whose index is text",
       R"({"metricDescriptors": [{"metricsIndex": "0", "key": "directHeartRate"}],
           "activityDetailMetrics": []})",
       true,
       {},
       {}},
      {"a descriptor without a key",
       R"({"metricDescriptors": [{"metricsIndex": 0, "key": 5}], "activityDetailMetrics": []})",
       true,
       {},
       {}},
      {"an index beyond every row",
       R"({"metricDescriptors": [{"metricsIndex": 5, "key": "directHeartRate"}],
           "activityDetailMetrics": [{"metrics": [1, 2]}]})",
       true,
       {},
       {}},
      {"an index beyond the measurement count",
       R"({"measurementCount": 1, "metricDescriptors": [{"metricsIndex": 1, "key": "directHeartRate"}],
           "activityDetailMetrics": [{"metrics": [1, 2]}]})",
       true,
       {},
       {}},
      {"a negative index",
       R"({"metricDescriptors": [{"metricsIndex": -1, "key": "directElevation"}],
           "activityDetailMetrics": [{"metrics": [1, 2]}]})",
       true,
       {},
       {}},
      {"a fractional index",
       R"({"metricDescriptors": [{"metricsIndex": 0.5, "key": "directElevation"}],
           "activityDetailMetrics": [{"metrics": [1, 2]}]})",
       true,
       {},
       {}},
      {"a huge index",
       R"({"metricDescriptors": [{"metricsIndex": 1e300, "key": "directElevation"}],
           "activityDetailMetrics": []})",
       true,
       {},
       {}},
      {"an empty object", "{}", true, {}, {}},
      {"null", "null", true, {}, {}},
      {"a list", "[]", true, {}, {}},
      {"a text", "\"details\"", true, {}, {}},
      {"a number", "42", true, {}, {}},
      {"cut short",
       "{" + descriptors + R"(, "activityDetailMetrics": [{"metrics": [1)",
       true,
       {},
       {}},
      {"no JSON", "<html>busy</html>", true, {}, {}},
  };
  for (const auto& c : cases) {
    // Adds the case's name to any failure below, which would otherwise show only the line in the
    // loop.
    SCOPED_TRACE(c.name);
    auto s = ParseActivityDetails(c.answer);
    if (c.malformed) {
      // Has to come before the error is read, because only a failed result holds one. ASSERT ends
      // the whole test here, so the cases after it do not run.
      ASSERT_FALSE(s);
      // Every failure has to carry this prefix, whether it comes from the reader's fault, a
      // missing list or a bad column.
      EXPECT_NE(s.error().Text().find("activity details"), std::string::npos) << s.error().Text();
      continue;
    }
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->HeartRate, c.heartRate);
    EXPECT_EQ(s->Elevation, c.elevation);
  }
}

// Builds an answer with one row per second: column 0 is the time, column 1 the heart rate, column
// 2 the elevation. In the format string doubled braces stand for single ones, so row 5 reads
// {"metrics":[5,null,250]}.
std::string longAnswer(int rows) {
  std::string text = R"({"metricDescriptors": [{"metricsIndex": 0, "key": "sumDuration"},
      {"metricsIndex": 1, "key": "directHeartRate"}, {"metricsIndex": 2, "key": "directElevation"}],
      "activityDetailMetrics": [)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) text += ',';
    // Heart rate climbing by one per second, every tenth cell null; elevation constant.
    text +=
        fmt::format(R"({{"metrics":[{},{},250]}})", i, i % 10 == 5 ? "null" : std::to_string(i));
  }
  return text + "]}";
}

TEST(ParseActivityDetails, ALongAnswerIsReducedByTimeBuckets) {
  // Of the 100000 rows the first 40000 are kept. They span 39999 s, so each of the 1000 buckets
  // covers about 40 s and holds points; none is empty and the sizes below come out exact.
  const ActivitySeries s = read(longAnswer(100000));
  ASSERT_EQ(s.Time.size(), kMaxSeriesPoints);
  ASSERT_EQ(s.HeartRate.size(), kMaxSeriesPoints);
  ASSERT_EQ(s.Elevation.size(), kMaxSeriesPoints);
  EXPECT_EQ(s.rowsPassedOver, 100000 - kMaxDetailRows);
  for (size_t i = 1; i < s.Time.size(); ++i) {
    // Both must climb strictly: the buckets come out in time order, and with one null in ten cells
    // each bucket still has heart rates to average.
    EXPECT_LT(s.Time[i - 1], s.Time[i]) << i;
    EXPECT_LT(s.HeartRate[i - 1], s.HeartRate[i]) << i;
  }
  // The rows read cover the first kMaxDetailRows seconds.
  EXPECT_LT(s.Time.back(), static_cast<double>(kMaxDetailRows));
  // Exact equality is sound here: sums of 250 are whole numbers, and dividing by their count gives
  // 250 again.
  for (double e : s.Elevation) EXPECT_EQ(e, 250);
}

TEST(ReduceByTime, BucketsOfEqualTimeAveragingWhatEachChannelHas) {
  // Ten points over 0..9 s into five buckets of 1.8 s; the second bucket's heart rate is all gap.
  Series time{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  Series hr{10, 20, kGap, kGap, 50, 60, 70, 80, 90, 100};
  Series none;
  ReduceByTime(time, {&hr, &none}, 5);
  // Times 0 and 1 fall into the first bucket, 2 and 3 into the second and so on. Time 9 works out
  // to bucket 5 and is taken back into the last one, which gives 8.5.
  EXPECT_EQ(time, (Series{0.5, 2.5, 4.5, 6.5, 8.5}));
  // The second bucket has times but no heart rate, so it gives a gap where a zero would be a false
  // reading.
  EXPECT_THAT(hr, SameSeries(Series{15, kGap, 55, 75, 95}));
  EXPECT_TRUE(none.empty());
  // A pause leaves buckets without points, which give none.
  Series paused{0, 1, 100, 101};
  Series values{1, 2, 3, 4};
  ReduceByTime(paused, {&values}, 3);
  // Buckets are 101 / 3, about 33.7 s wide. 0 and 1 fall into the first, 100 and 101 into the
  // last, and the middle one is empty, so two points come back although three were allowed.
  EXPECT_EQ(paused, (Series{0.5, 100.5}));
  EXPECT_EQ(values, (Series{1.5, 3.5}));
}

TEST(ReduceSeries, KeepsTheEndsAndAveragesEqualBuckets) {
  // Covers an empty series, one exactly at the limit, uneven buckets, and limits of 2, 1 and 0,
  // where no inner bucket is left.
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
  // Uses the default limit, so the expectations follow kMaxSeriesPoints if it changes.
  const Series reduced = ReduceSeries(ramp);
  ASSERT_EQ(reduced.size(), kMaxSeriesPoints);
  EXPECT_EQ(reduced.front(), 0);
  // The last point is kept as it is, not averaged: the ramp's final value equals its index,
  // kMaxSeriesPoints.
  EXPECT_EQ(reduced.back(), static_cast<double>(kMaxSeriesPoints));
}

TEST(DetailsPath, AsksForTheChartRowsWithoutTheTrack) {
  // The path is compared whole, so a change to either query parameter has to be made here as well.
  EXPECT_EQ(DetailsPath("17000020000"),
            "/activity-service/activity/17000020000/details?maxChartSize=2000&maxPolylineSize=0");
}

}  // namespace
}  // namespace pacedeck::garmin
