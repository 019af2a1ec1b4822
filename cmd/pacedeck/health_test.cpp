/*
 * Checks PrintHealth against a real store in a temporary folder, without a service or a clock.
 * Rows are put in by kind and day, printed as JSON or as a table, and the text is examined. Today
 * is fixed at 2024-03-01, so a window of three days also crosses the leap day.
 */
#include "cmd/pacedeck/health.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/garmin/health_sync.h"
#include "testing/support/files.h"
#include "tether/utils/json.h"

namespace pacedeck::cmd {
namespace {

using storage::HealthRow;

struct Fixture {
  testsupport::TempDir dir;
  // Declared after `dir`, so the store is closed before its folder is removed.
  std::unique_ptr<storage::HealthStore> store =
      storage::OpenHealthStore(dir.path() + "/health.db").value();
  int64_t today = *garmin::HealthDayNumber("2024-03-01");

  // The provisional mark belongs to a day of the batch, not to a single row. A failed ASSERT here
  // leaves Put alone; the test itself goes on.
  void Put(const char* kind, const char* day, bool provisional, std::vector<HealthRow> rows) {
    storage::HealthBatch b;
    b.kind = kind;
    b.days[day] = provisional;
    b.rows = std::move(rows);
    ASSERT_TRUE(store->Put(b));
  }
  std::string Print(int64_t days, bool json) {
    std::ostringstream out;
    PrintHealth(out, *store, today, HealthOptions{.days = days, .json = json, .sync = false});
    return out.str();
  }
};

TEST(HealthPrint, OneObjectPerDayWithAbsentFiguresNullAndZeroKept) {
  Fixture f;
  f.Put("steps", "2024-02-29", false,
        {HealthRow::Figure("2024-02-29", "steps", 0, ""),
         HealthRow::Figure("2024-02-29", "step_goal", 8000, "")});
  f.Put("hrv_night", "2024-03-01", true,
        {HealthRow::Figure("2024-03-01", "hrv_last_night_ms", 41, ""),
         HealthRow::Qualifier("2024-03-01", "hrv_status", "BALANCED", "")});
  // JSON runs oldest first, so index 0 is 2024-02-28, for which nothing was stored.
  std::istringstream lines(f.Print(3, true));
  std::vector<tether::json::Value> days;
  for (std::string line; std::getline(lines, line);)
    days.push_back(tether::json::Parse(line).value());
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0]["date"], "2024-02-28");
  EXPECT_TRUE(days[0]["steps"].is_null());  // nothing stored: absent, not zero
  EXPECT_EQ(days[1]["date"], "2024-02-29");
  EXPECT_EQ(days[1]["steps"], 0.0);
  EXPECT_EQ(days[1]["step_goal"], 8000.0);
  EXPECT_FALSE(days[1]["provisional"].get<bool>());
  EXPECT_EQ(days[2]["hrv_ms"], 41.0);
  EXPECT_EQ(days[2]["hrv_status"], "baseline building");  // a night without a baseline
  EXPECT_TRUE(days[2]["provisional"].get<bool>());
  // Figures that were not stored still have their key.
  for (const char* key : {"resting_hr_bpm", "sleep_s", "weight_kg", "body_battery_high"})
    EXPECT_TRUE(days[2].contains(key)) << key;
}

TEST(HealthPrint, TableNewestFirstWithProvisionalMarked) {
  Fixture f;
  // This night has a lower baseline, so its own status is shown, in lower case.
  f.Put("hrv_night", "2024-02-29", false,
        {HealthRow::Figure("2024-02-29", "hrv_last_night_ms", 52, ""),
         HealthRow::Figure("2024-02-29", "hrv_baseline_low_ms", 40, ""),
         HealthRow::Qualifier("2024-02-29", "hrv_status", "UNBALANCED", "")});
  f.Put("sleep", "2024-03-01", true,
        {HealthRow::Figure("2024-03-01", "sleep_s", 7 * 3600 + 25 * 60, ""),
         HealthRow::Figure("2024-03-01", "sleep_score", 81, "")});
  f.Put("weight", "2024-02-28", false, {HealthRow::Figure("2024-02-28", "weight_kg", 71.26, "")});
  const std::string out = f.Print(3, false);
  // The character after the date tells the two kinds apart: "*" for a provisional day, the
  // column's padding for a settled one.
  const auto today = out.find("2024-03-01*"), leap = out.find("2024-02-29 "),
             before = out.find("2024-02-28 ");
  ASSERT_NE(today, std::string::npos) << out;
  ASSERT_NE(leap, std::string::npos) << out;
  ASSERT_NE(before, std::string::npos) << out;
  EXPECT_LT(today, leap);
  EXPECT_LT(leap, before);
  // 26700 s are 445 minutes, that is 7 hours and 25 minutes.
  EXPECT_NE(out.find("7:25"), std::string::npos) << out;
  EXPECT_NE(out.find("unbalanced"), std::string::npos) << out;
  EXPECT_NE(out.find("71.3"), std::string::npos) << out;
  EXPECT_NE(out.find("* provisional"), std::string::npos) << out;
}

}  // namespace
}  // namespace pacedeck::cmd
