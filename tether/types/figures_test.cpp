#include "tether/types/figures.h"

#include <gtest/gtest.h>

#include <limits>

namespace tether::types {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One rule for every clock figure: whole seconds, the fraction cut (5:30.9 is 5:30, never 5:31).
TEST(Figures, ClockFiguresAreCutToWholeSeconds) {
  struct Case {
    double seconds;
    const char* duration;
    const char* pace;
  } cases[] = {
      {0, "00:00", "--:--"},
      {59, "00:59", "0:59/km"},
      {330.9, "05:30", "5:30/km"},
      {684.99, "11:24", "11:24/km"},
      {3599.999, "59:59", "59:59/km"},
      {3600, "1:00:00", "60:00/km"},
      {25 * 3600 + 3 * 60 + 7, "25:03:07", "1503:07/km"},
      {-5, "00:-5", "--:--"},
      {kNaN, "00:00", "--:--"},
      {1e30, "2562047:47:16", "153722867280912930:07/km"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(DurationText(c.seconds), c.duration);
    EXPECT_EQ(PaceText(c.seconds, "/km"), c.pace);
  }
  EXPECT_EQ(DurationText(90 * kSecond + 900 * kMillisecond), "01:30");
  EXPECT_EQ(PaceText(107.14, "/100m"), "1:47/100m");
}

TEST(Figures, SpeedsHaveOneDecimalAndDaysTheirOwnZone) {
  struct Case {
    double kmh;
    const char* want;
  } cases[] = {{24.3, "24.3 km/h"},
               {24.36, "24.4 km/h"},
               {36, "36.0 km/h"},
               {0, "-- km/h"},
               {-3, "-- km/h"},
               {kNaN, "-- km/h"},
               {std::numeric_limits<double>::infinity(), "-- km/h"}};
  for (const auto& c : cases) EXPECT_EQ(SpeedText(c.kmh), c.want) << c.kmh;

  Time t;
  // 23:30 on 1 May at UTC-5 is already 2 May in UTC: the day is the activity's own.
  ASSERT_TRUE(Time::FromCivil(2024, 5, 1, 23, 30, 15, 0, -5 * 3600, t));
  EXPECT_EQ(DayText(t), "2024-05-01");
  EXPECT_EQ(DayTimeText(t), "2024-05-01 23:30");
}

}  // namespace
}  // namespace tether::types
