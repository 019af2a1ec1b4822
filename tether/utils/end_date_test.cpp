#include "tether/utils/end_date.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tether::utils {
namespace {

class FormatEndDateTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = types::NowFunc();
    // 2024-03-31T23:30:00-02:00 is already April 1 in UTC.
    types::NowFunc() = [] { return types::Time::FromUnix(1711935000, 5, -7200); };
  }
  void TearDown() override { types::NowFunc() = saved_; }
  types::Clock saved_;
};

TEST_F(FormatEndDateTest, TimeComesBackUnchanged) {
  auto t = types::Time::FromUnix(1709650000, 123, 3600);
  EXPECT_EQ(FormatEndDate(t), t);
}

TEST_F(FormatEndDateTest, TextReadsAsMidnightUTCOrZero) {
  auto want = *types::ParseDate("2024-02-29");
  EXPECT_EQ(FormatEndDate(std::string("2024-02-29")), want);
  EXPECT_EQ(FormatEndDate(std::string_view("2024-02-29")), want);
  EXPECT_EQ(FormatEndDate("2024-02-29"), want);
  for (const char* bad : {"2023-02-29", "2024-2-5", "2024-02-29T00:00:00Z", "", "yesterday"}) {
    EXPECT_TRUE(FormatEndDate(std::string(bad)).IsZero()) << bad;
  }
}

TEST_F(FormatEndDateTest, AnythingElseIsTodayUTCAtMidnight) {
  auto today = *types::ParseDate("2024-04-01");
  EXPECT_EQ(FormatEndDate(std::any()), today);
  EXPECT_EQ(FormatEndDate(42), today);
  EXPECT_EQ(FormatEndDate(static_cast<const char*>(nullptr)), today);
  EXPECT_EQ(FormatEndDate(today).Offset(), 0);
}

}  // namespace
}  // namespace tether::utils
