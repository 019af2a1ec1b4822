#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/tether/activities.h"
#include "cmd/tether/day.h"
#include "cmd/tether/output.h"
#include "testing/support/files.h"

namespace tether::cli {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) { return testsupport::ReadFile(p); }

class OutputResultTest : public testing::Test {
 protected:
  testsupport::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
  const JSONValueWriter entries_ = [](json::Writer& w) {
    w.Write(json::Value::parse(R"([{"total_steps": 9000, "calendar_date": "2024-03-01",
                                   "note": "<a&b>"}])"));
  };
  const char* want_ = R"([
  {
    "calendar_date": "2024-03-01",
    "note": "\u003ca\u0026b\u003e",
    "total_steps": 9000
  }
])";
};

TEST_F(OutputResultTest, StandardOutputGetsJSONAndOneLineBreak) {
  std::ostringstream out;
  ASSERT_TRUE(outputResult(entries_, "", out));
  EXPECT_EQ(out.str(), std::string(want_) + "\n");
}

TEST_F(OutputResultTest, FileGetsJSONWithoutFinalLineBreakAndMode0644) {
  auto saved = ::umask(0);
  std::ostringstream out;
  auto path = (dir_ / "out.json").string();
  auto st = outputResult(entries_, path, out);
  ::umask(saved);
  ASSERT_TRUE(st);
  EXPECT_EQ(out.str(), "Results saved to " + path + "\n");
  EXPECT_EQ(slurp(path), want_);
  EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0644));
}

TEST_F(OutputResultTest, ExistingFileIsReplacedWhole) {
  auto path = dir_ / "out.json";
  std::ofstream(path) << std::string(4096, 'x');
  std::ostringstream out;
  ASSERT_TRUE(outputResult([](json::Writer& w) { w.BeginArray().EndArray(); }, path, out));
  EXPECT_EQ(slurp(path), "[]");
}

TEST_F(OutputResultTest, UnwritableFileIsFatal) {
  std::ostringstream out;
  auto path = (dir_ / "missing" / "out.json").string();
  auto st = outputResult(entries_, path, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "Failed to write output file: open " + path + ": no such file or directory");
  EXPECT_EQ(out.str(), "");
}

TEST(RequestDay, DefaultIsTheDayBeforeNowInItsZone) {
  // 2024-03-31T20:00:00Z is already April 1, 09:00 at +13:00.
  auto day = requestDay("", types::Time::FromUnix(1711915200, 0, 13 * 3600));
  ASSERT_TRUE(day);
  EXPECT_EQ(day->Format("%Y-%m-%d %H:%M"), "2024-03-31 09:00");
}

TEST(RequestDay, GivenDateIsMidnightUTC) {
  auto day = requestDay("2024-02-29", types::SystemNow());
  ASSERT_TRUE(day);
  EXPECT_EQ(day->RFC3339(), "2024-02-29T00:00:00Z");
}

TEST(RequestDay, MalformedOrImpossibleDatesAreFatal) {
  for (const char* bad : {"2024-02-30", "2024-2-5", "2024-02-05T00:00:00Z", "02/05/2024",
                          " 2024-02-05", "2024-13-01"}) {
    auto day = requestDay(bad, types::SystemNow());
    ASSERT_FALSE(day) << bad;
    EXPECT_EQ(day.error().Text().rfind("Invalid date format: parsing time \"", 0), 0u)
        << day.error().Text();
  }
}

types::Activity activity(std::string name, double distance, double duration) {
  types::Activity a;
  a.ActivityName = std::move(name);
  a.ActivityType.TypeKey = "running";
  a.Distance = distance;
  a.Duration = duration;
  return a;
}

TEST(DisplayActivities, DistanceAndDurationLines) {
  auto a = activity("Morning Run", 10500, 3725.9);
  types::Time::FromCivil(2024, 3, 5, 7, 15, 0, 500000000, 0, a.StartTimeLocal.time);
  std::vector<types::Activity> list = {
      a,
      activity("Short", 0, 0.5),
      activity("Still", 0, 0),
      activity("Ten minutes", 1, 600),
      activity("Minute less", 999.994, 59.99),
      activity("Long", 0, 1e300),
  };
  std::ostringstream out;
  displayActivities(out, list);
  EXPECT_EQ(out.str(),
            "\n=== Recent Activities ===\n"
            "1. Morning Run\n   Type: running\n   Date: 2024-03-05 07:15:00\n"
            "   Distance: 10.50 km\n   Duration: 1:02:05\n\n"
            "2. Short\n   Type: running\n   Date: \n   Duration: 00:00\n\n"
            "3. Still\n   Type: running\n   Date: \n\n"
            "4. Ten minutes\n   Type: running\n   Date: \n   Distance: 0.00 km\n"
            "   Duration: 10:00\n\n"
            "5. Minute less\n   Type: running\n   Date: \n   Distance: 1.00 km\n"
            "   Duration: 00:59\n\n"
            "6. Long\n   Type: running\n   Date: \n   Duration: 2562047:47:16\n\n");
}

// The same twins pacedeck files by their local day: each shows its own wall clock, whatever
// the machine's zone.
TEST(DisplayActivities, LocalStartAcrossADateChangeInTwoZones) {
  auto v = json::Parse(R"([
    {"activityId": 2, "activityName": "Evening Run", "startTimeLocal": "2026-09-04 19:30:00",
     "startTimeGMT": "2026-09-05 00:30:00", "activityType": {"typeKey": "running"}},
    {"activityId": 1, "activityName": "Morning Run", "startTimeLocal": "2026-09-05 08:00:00",
     "startTimeGMT": "2026-09-04 23:00:00", "activityType": {"typeKey": "running"}}])");
  ASSERT_TRUE(v);
  std::vector<types::Activity> list;
  ASSERT_TRUE(types::Decode(*v, list));
  const char* before = std::getenv("TZ");
  const std::string saved = before != nullptr ? before : "";
  for (const char* zone : {"America/Chicago", "Asia/Tokyo"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    std::ostringstream out;
    displayActivities(out, list);
    EXPECT_NE(out.str().find("1. Evening Run\n   Type: running\n   Date: 2026-09-04 19:30:00\n"),
              std::string::npos)
        << zone << out.str();
    EXPECT_NE(out.str().find("2. Morning Run\n   Type: running\n   Date: 2026-09-05 08:00:00\n"),
              std::string::npos)
        << zone << out.str();
  }
  if (before != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(DisplayActivities, EmptyListPrintsHeadingOnly) {
  std::ostringstream out;
  displayActivities(out, {});
  EXPECT_EQ(out.str(), "\n=== Recent Activities ===\n");
}

}  // namespace
}  // namespace tether::cli
