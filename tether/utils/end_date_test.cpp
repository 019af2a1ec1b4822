#include "tether/utils/end_date.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tether::utils {
namespace {

// 2024-03-31T23:30:00-02:00 is already April 1 in UTC.
types::Time Clock() { return types::Time::FromUnix(1711935000, 5, -7200); }

types::Time EndDate(const std::any& end) { return FormatEndDate(end, Clock); }

TEST(FormatEndDate, TimeComesBackUnchanged) {
  auto t = types::Time::FromUnix(1709650000, 123, 3600);
  EXPECT_EQ(EndDate(t), t);
}

TEST(FormatEndDate, TextReadsAsMidnightUTCOrZero) {
  auto want = *types::ParseDate("2024-02-29");
  EXPECT_EQ(EndDate(std::string("2024-02-29")), want);
  EXPECT_EQ(EndDate(std::string_view("2024-02-29")), want);
  EXPECT_EQ(EndDate("2024-02-29"), want);
  for (const char* bad : {"2023-02-29", "2024-2-5", "2024-02-29T00:00:00Z", "", "yesterday"}) {
    EXPECT_TRUE(EndDate(std::string(bad)).IsZero()) << bad;
  }
}

TEST(FormatEndDate, AnythingElseIsTodayUTCAtMidnight) {
  auto today = *types::ParseDate("2024-04-01");
  EXPECT_EQ(EndDate(std::any()), today);
  EXPECT_EQ(EndDate(42), today);
  EXPECT_EQ(EndDate(static_cast<const char*>(nullptr)), today);
  EXPECT_EQ(EndDate(today).Offset(), 0);
}

}  // namespace
}  // namespace tether::utils
