#include "tether/utils/camel_to_snake.h"

#include <gtest/gtest.h>

namespace tether::utils {
namespace {

TEST(CamelToSnake, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"calendarDate", "calendar_date"},
      {"totalSteps", "total_steps"},
      {"dailySleepDTO", "daily_sleep_dto"},
      {"sleepStartTimestampGMT", "sleep_start_timestamp_gmt"},
      {"stressValuesArray", "stress_values_array"},
      {"HRVSummary", "hrv_summary"},
      {"restingHR", "resting_hr"},
      {"lastNight5MinHigh", "last_night5_min_high"},
      {"getHTTPResponseCode", "get_http_response_code"},
      {"already_snake", "already_snake"},
      {"", ""},
      {"A", "a"},
      {"Values", "values"},
      {"ID", "id"},
      // "." stops at a line break, so no "_" is put after it.
      {"a\nBc", "a\nbc"},
      // Non-overlapping matches left to right.
      {"aBcDe", "a_bc_de"},
      {"ABCDef", "abc_def"},
  };
  for (const auto& c : cases) EXPECT_EQ(CamelToSnake(c.in), c.want) << c.in;
}

TEST(CamelToSnakeDict, ConvertsObjectsAndObjectsInArraysOnly) {
  auto in = json::Value::parse(R"({
    "calendarDate": "2024-03-05",
    "sleepScores": {"totalScore": 80, "deepSleep": {"qualifierKey": "GOOD"}},
    "stressValuesArray": [[1700000000000, 25], [1700000180000, -1]],
    "sleepMovement": [{"startGMT": "x", "activityLevel": 1.5}, 7, "textValue", null,
                      [{"innerKey": 1}]],
    "emptyList": [],
    "nothing": null
  })");
  auto want = json::Value::parse(R"({
    "calendar_date": "2024-03-05",
    "sleep_scores": {"total_score": 80, "deep_sleep": {"qualifier_key": "GOOD"}},
    "stress_values_array": [[1700000000000, 25], [1700000180000, -1]],
    "sleep_movement": [{"start_gmt": "x", "activity_level": 1.5}, 7, "textValue", null,
                       [{"innerKey": 1}]],
    "empty_list": [],
    "nothing": null
  })");
  const auto copy = in;
  EXPECT_EQ(CamelToSnakeDict(in), want);
  EXPECT_EQ(in, copy);  // the input is left as it was
}

TEST(CamelToSnakeDict, NamesThatConvertAlikeLeaveOneMember) {
  auto got = CamelToSnakeDict(json::Value::parse(R"({"totalSteps": 1, "total_steps": 2})"));
  EXPECT_EQ(got, json::Value::parse(R"({"total_steps": 2})"));
}

TEST(CamelToSnakeDict, NonObjectGivesEmptyObject) {
  for (const char* text : {"[1,2]", "null", "\"s\"", "3"}) {
    EXPECT_EQ(CamelToSnakeDict(json::Value::parse(text)), json::Value::object()) << text;
  }
}

}  // namespace
}  // namespace tether::utils
