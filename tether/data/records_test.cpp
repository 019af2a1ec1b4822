#include <gtest/gtest.h>

#include "tether/data/body_battery.h"
#include "tether/data/sleep.h"
#include "tether/utils/camel_to_snake.h"

namespace tether::data {
namespace {

json::Value convert(const char* answer) {
  return *Normalize(utils::CamelToSnakeDict(json::Value::parse(answer)));
}

template <class T>
std::string indented(const T& v) {
  json::Writer w(true);
  WriteJSON(w, v);
  return w.Take();
}

TEST(BodyBattery, ServiceAnswerFillsEveryField) {
  auto converted = convert(R"({
    "userProfilePK": 4242, "calendarDate": "2024-03-05",
    "startTimestampGMT": "2024-03-04T23:00:00.0", "endTimestampGMT": "2024-03-05T22:59:59.5",
    "startTimestampLocal": "2024-03-05T00:00:00.0", "endTimestampLocal": "2024-03-05T23:59:59.0",
    "maxStressLevel": 88, "avgStressLevel": 31.0, "stressChartValueOffset": 1,
    "stressChartYAxisOrigin": -1, "unknownKey": {"x": 1},
    "stressValuesArray": [[1709593200000, 25], [1709593380000, null], null],
    "bodyBatteryValuesArray": [[1709593200000, "MEASURED", 55, 1.5], null]
  })");
  DailyBodyBatteryStress r;
  ASSERT_TRUE(Decode(converted, r));
  EXPECT_EQ(indented(r), R"({
  "userProfilePk": 4242,
  "calendarDate": "2024-03-05",
  "startTimestampGmt": "2024-03-04T23:00:00Z",
  "endTimestampGmt": "2024-03-05T22:59:59.5Z",
  "startTimestampLocal": "2024-03-05T00:00:00+01:00",
  "endTimestampLocal": "2024-03-05T23:59:59",
  "maxStressLevel": 88,
  "avgStressLevel": 31,
  "stressChartValueOffset": 1,
  "stressChartYAxisOrigin": -1,
  "stressValuesArray": [
    [
      1709593200000,
      25
    ],
    [
      1709593380000,
      null
    ],
    null
  ],
  "bodyBatteryValuesArray": [
    [
      1709593200000,
      "MEASURED",
      55,
      1.5
    ],
    null
  ],
  "stressValueDescriptorsDtoList": null,
  "bodyBatteryValueDescriptorsDtoList": null
})");
}

TEST(BodyBattery, EmptyAnswerWritesNullTimesAndNullLists) {
  DailyBodyBatteryStress r;
  ASSERT_TRUE(Decode(convert("{}"), r));
  json::Writer w;
  WriteJSON(w, r);
  EXPECT_EQ(w.str(),
            R"({"userProfilePk":0,"calendarDate":null,)"
            R"("startTimestampGmt":null,"endTimestampGmt":null,)"
            R"("startTimestampLocal":null,)"
            R"("endTimestampLocal":null,"maxStressLevel":0,"avgStressLevel":0,)"
            R"("stressChartValueOffset":0,"stressChartYAxisOrigin":0,"stressValuesArray":null,)"
            R"("bodyBatteryValuesArray":null,"stressValueDescriptorsDtoList":null,)"
            R"("bodyBatteryValueDescriptorsDtoList":null})");
}

TEST(BodyBattery, WrongTypesFailTheDecode) {
  struct Case {
    const char* answer;
    const char* want;
  } cases[] = {
      {R"({"maxStressLevel": "high"})",
       "json: cannot unmarshal string into field DailyBodyBatteryStress.max_stress_level of type "
       "int64"},
      {R"({"avgStressLevel": 30.5})",
       "json: cannot unmarshal number 30.5 into field DailyBodyBatteryStress.avg_stress_level of "
       "type int64"},
      {R"({"stressValuesArray": [[1, 2.5]]})",
       "json: cannot unmarshal number 2.5 into field "
       "DailyBodyBatteryStress.stress_values_array of type integer"},
      {R"({"stressValuesArray": {"a": 1}})",
       "json: cannot unmarshal object into field DailyBodyBatteryStress.stress_values_array of "
       "type list of lists of integers"},
      {R"({"bodyBatteryValuesArray": [1]})",
       "json: cannot unmarshal number 1 into field "
       "DailyBodyBatteryStress.body_battery_values_array of type list"},
      {R"({"calendarDate": true})",
       "json: cannot unmarshal bool into field DailyBodyBatteryStress.calendar_date of type date"},
  };
  for (const auto& c : cases) {
    DailyBodyBatteryStress r;
    auto st = Decode(convert(c.answer), r);
    ASSERT_FALSE(st) << c.answer;
    EXPECT_EQ(st.error().Text(), c.want);
  }
}

TEST(ReadTime, ServiceForms) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"("2024-03-05")", "2024-03-05T00:00:00Z"},
      {R"("2024-03-05T07:15:00.5")", "2024-03-05T07:15:00.5Z"},
      {R"("2024-03-05 07:15:00")", "2024-03-05T07:15:00Z"},
      {R"("2024-03-05T07:15:00+02:00")", "2024-03-05T07:15:00+02:00"},
      {"1709600000123", "2024-03-05T00:53:20.123Z"},
      {"1709600000123.9", "2024-03-05T00:53:20.123Z"},
      {"-1", "1969-12-31T23:59:59.999Z"},
      {"null", "0001-01-01T00:00:00Z"},
      {R"("")", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    types::Time t;
    ASSERT_TRUE(ReadTime(json::Value::parse(c.json), "f", t)) << c.json;
    EXPECT_EQ(t.RFC3339(), c.want) << c.json;
  }
  types::Time t;
  EXPECT_FALSE(ReadTime(json::Value::parse(R"("2024-02-30")"), "f", t));
  EXPECT_FALSE(ReadTime(json::Value::parse(R"("yesterday")"), "f", t));
  EXPECT_FALSE(ReadTime(json::Value::parse("1e300"), "f", t));
}

TEST(Sleep, NightIsRecognisedByItsId) {
  struct Case {
    const char* answer;
    bool want;
  } cases[] = {
      {R"({"dailySleepDTO": {"id": 17}})", true},
      {R"({"dailySleepDTO": {"id": 0}})", true},
      {R"({"dailySleepDTO": {"id": null}})", false},
      {R"({"dailySleepDTO": {"calendarDate": "2024-03-05"}})", false},
      {R"({"dailySleepDTO": null})", false},
      {R"({"dailySleepDTO": [1]})", false},
      {R"({"sleepMovement": []})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasSleep(convert(c.answer)), c.want) << c.answer;
}

TEST(Sleep, ResultTakesItsTwoMembersOnly) {
  auto converted = convert(R"({
    "dailySleepDTO": {"id": 1709600000000, "userProfilePK": 4242, "calendarDate": "2024-03-05",
      "sleepTimeSeconds": 27000, "sleepStartTimestampGMT": 1709586000000, "sleepEndTimestampGMT": 1709614800000,
      "sleepScores": {"totalSleepSeconds": 28800,
                      "sleepScores": [{"startTimeGMT": "2024-03-04T21:00:00.0",
                                       "endTimeGMT": "2024-03-05T05:00:00.0", "sleepScore": 81}]}},
    "sleepMovement": [{"startGMT": "2024-03-04T21:00:00.0", "endGMT": "2024-03-04T21:01:00.0",
                       "activityLevel": 0.85}],
    "remSleepData": true, "sleepLevels": [{"x": 1}]
  })");
  SleepResult r;
  ASSERT_TRUE(Decode(converted, r));
  EXPECT_EQ(indented(r), R"({
  "daily_sleep_dto": {
    "userProfilePk": 4242,
    "calendarDate": "2024-03-05",
    "sleepStartTimestampGmt": "2024-03-04T21:00:00Z",
    "sleepEndTimestampGmt": "2024-03-05T05:00:00Z",
    "sleepScores": {
      "totalSleepSeconds": 28800,
      "sleepScores": [
        {
          "startTimeGmt": "2024-03-04T21:00:00Z",
          "endTimeGmt": "2024-03-05T05:00:00Z",
          "sleepScore": 81
        }
      ],
      "sleepMovement": null
    },
    "sleepTimeSeconds": 27000,
    "napTimeSeconds": null,
    "deepSleepSeconds": null,
    "lightSleepSeconds": null,
    "remSleepSeconds": null,
    "awakeSleepSeconds": null,
    "awakeCount": null,
    "averageSpO2Value": null,
    "averageRespirationValue": null,
    "scores": null,
    "sleepStartTimestampLocal": null,
    "sleepEndTimestampLocal": null,
    "sleepNeed": null
  },
  "sleep_movement": [
    {
      "startGmt": "2024-03-04T21:00:00Z",
      "endGmt": "2024-03-04T21:01:00Z",
      "activityLevel": 0.85
    }
  ]
})");
}

TEST(Sleep, TotalSecondsFallBackToTheSummary) {
  SleepResult r;
  ASSERT_TRUE(Decode(convert(R"({"dailySleepDTO": {"id": 1, "sleepTimeSeconds": 27000,
      "sleepScores": {"overall": {"value": 80, "qualifierKey": "GOOD"}}}})"),
                     r));
  EXPECT_EQ(r.DailySleepDTO.SleepScores.TotalSleepSeconds, 27000);
  EXPECT_FALSE(r.DailySleepDTO.SleepScores.Scores);
}

TEST(Sleep, MissingMovementIsNull) {
  SleepResult r;
  ASSERT_TRUE(Decode(convert(R"({"dailySleepDTO": {"id": 1}})"), r));
  json::Writer w;
  WriteJSON(w, r);
  EXPECT_NE(w.str().find(R"("sleep_movement":null)"), std::string::npos) << w.str();
}

}  // namespace
}  // namespace tether::data
