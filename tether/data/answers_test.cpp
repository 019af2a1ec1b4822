// The wellness kinds against answers in the shapes the service publishes, with their quirks,
// and against answers no service should send.
#include <gtest/gtest.h>

#include <string>

#include "tether/data/answer.h"
#include "tether/data/hrv.h"
#include "tether/data/sleep.h"
#include "tether/data/weight.h"
#include "tether/utils/camel_to_snake.h"

namespace tether::data {
namespace {

// Prepares an answer the way fetchAnswer does, without the request: numbers are normalized first
// and the names converted from that result, so both copies hold the same number forms. This is why
// a reading sent as 51.0 can reach an integer field as 51 in the cases below.
Fetched fetched(const std::string& answer) {
  auto sent = *Normalize(json::Value::parse(answer));
  return Fetched{sent, utils::CamelToSnakeDict(sent)};
}

// The overload of WriteJSON is chosen by T. Comparing its text checks decoding and writing in one
// go, including the member order and the difference between null and 0.
template <class T>
std::string written(const T& v) {
  json::Writer w;
  WriteJSON(w, v);
  return w.Take();
}

// The decoded record as written, or "error: " and the decoding error.
template <class T>
std::string decoded(const std::string& answer) {
  T r;
  const Fetched f = fetched(answer);
  Status st;
  // Kinds that need the service's own names have a Decode taking both copies; the others read the
  // converted one. Since `r` depends on T, a missing overload makes the condition false instead of
  // breaking the build, so a new kind needs no change here.
  if constexpr (requires { Decode(f, r); }) {
    st = Decode(f, r);
  } else {
    st = Decode(f.converted, r);
  }
  // A failed decode returns before writing, so whatever was filled in up to the failure is not
  // compared.
  if (!st) return "error: " + st.error().Text();
  return written(r);
}

// `answer` uses the service's own names, while `want` is compared byte for byte with the writer's
// compact output, so spaces and member order count. `name` is printed when the case fails.
struct Case {
  const char* name;
  std::string answer;
  std::string want;
};

// Covers how the summary is assembled: the profile key and the four night timestamps arrive beside
// hrvSummary but are expected inside it, and an absent summary is still written as an object, with
// 0 for the key and null elsewhere.
TEST(HRVAnswers, PublishedShapesAndTheirQuirks) {
  // Local times take their offset from the GMT twin: 00:05 on the 4th beside 22:05 on the 3rd is
  // two hours ahead, hence +02:00. Without a twin no offset can be derived, so the last case
  // expects the text back as sent, fraction included and without a zone.
  const Case cases[] = {
      {"a night with its baseline and readings",
       R"({"userProfilePk": 7300001,
           "hrvSummary": {"calendarDate": "2026-09-04", "weeklyAvg": 52, "lastNightAvg": 49,
             "lastNight5MinHigh": 71, "baseline": {"lowUpper": 41, "balancedLow": 45,
             "balancedUpper": 60, "markerValue": 0.4857}, "status": "BALANCED",
             "feedbackPhrase": "HRV_BALANCED_3", "createTimeStamp": "2026-09-04T05:40:00.0"},
           "hrvReadings": [
             {"hrvValue": 44, "readingTimeGMT": "2026-09-03T22:05:00.0",
              "readingTimeLocal": "2026-09-04T00:05:00.0"},
             {"hrvValue": 51.0, "readingTimeGMT": "2026-09-03T22:10:00.0",
              "readingTimeLocal": "2026-09-04T00:10:00.0"}],
           "startTimestampGMT": "2026-09-03T22:00:00.0", "endTimestampGMT": "2026-09-04T05:30:00.0",
           "startTimestampLocal": "2026-09-04T00:00:00.0",
           "endTimestampLocal": "2026-09-04T07:30:00.0"})",
       R"({"userProfilePk":7300001,"hrvSummary":{"userProfilePk":7300001,)"
       R"("calendarDate":"2026-09-04","startTimestampGmt":"2026-09-03T22:00:00Z",)"
       R"("endTimestampGmt":"2026-09-04T05:30:00Z","weeklyAvg":52,"lastNightAvg":49,)"
       R"("lastNight5MinHigh":71,"baseline":{"lowUpper":41,"balancedLow":45,)"
       R"("balancedUpper":60,"markerValue":0.4857},"status":"BALANCED",)"
       R"("feedbackPhrase":"HRV_BALANCED_3","startTimestampLocal":"2026-09-04T00:00:00+02:00",)"
       R"("endTimestampLocal":"2026-09-04T07:30:00+02:00"},"hrvReadings":[)"
       R"({"hrvValue":44,"readingTimeGmt":"2026-09-03T22:05:00Z",)"
       R"("readingTimeLocal":"2026-09-04T00:05:00+02:00"},)"
       R"({"hrvValue":51,"readingTimeGmt":"2026-09-03T22:10:00Z",)"
       R"("readingTimeLocal":"2026-09-04T00:10:00+02:00"}]})"},
      {"a new user's baseline is still building",
       R"({"hrvSummary": {"calendarDate": "2026-09-04", "weeklyAvg": null, "lastNightAvg": 49,
           "baseline": null, "status": "NONE", "feedbackPhrase": "HRV_ONBOARDING_1"},
           "hrvReadings": []})",
       R"({"userProfilePk":0,"hrvSummary":{"userProfilePk":0,"calendarDate":"2026-09-04",)"
       R"("startTimestampGmt":null,"endTimestampGmt":null,"weeklyAvg":null,"lastNightAvg":49,)"
       R"("lastNight5MinHigh":null,"baseline":null,"status":"NONE",)"
       R"("feedbackPhrase":"HRV_ONBOARDING_1","startTimestampLocal":null,)"
       R"("endTimestampLocal":null},"hrvReadings":[]})"},
      {"missing sections; a reading without a GMT twin keeps its local text",
       R"({"hrvReadings": [{"hrvValue": null, "readingTimeLocal": "2026-09-04T00:05:00.5"}]})",
       R"({"userProfilePk":0,"hrvSummary":{"userProfilePk":0,"calendarDate":null,)"
       R"("startTimestampGmt":null,"endTimestampGmt":null,"weeklyAvg":null,)"
       R"("lastNightAvg":null,"lastNight5MinHigh":null,"baseline":null,"status":null,)"
       R"("feedbackPhrase":null,"startTimestampLocal":null,"endTimestampLocal":null},)"
       R"("hrvReadings":[{"hrvValue":null,"readingTimeGmt":null,)"
       R"("readingTimeLocal":"2026-09-04T00:05:00.5"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded<HRVData>(c.answer), c.want) << c.name;
}

// Masses are sent in grams and written in kilograms, so 72450 becomes 72.45 and a bone mass of
// 3340 becomes 3.34. The averages go through the same conversion: 72675 becomes 72.675.
TEST(WeightAnswers, GramsBecomeKilogramsAndImpossibleFiguresStayNull) {
  // In the first case `date` is the local twin of `timestampGMT`: 1788508200000 - 1788501000000 is
  // 7200000 ms, which gives the +02:00. The second case holds the limits: a weight of 0, a bmi of
  // -3, a body fat of 150 and a body water of -1 each become null, yet the entry itself stays in
  // the list. The last keeps an empty list as [], distinct from the null average.
  const Case cases[] = {
      {"a scale's weigh-in, a hand-entered one and the averages",
       R"({"startDate": "2026-09-03", "endDate": "2026-09-04", "dateWeightList": [
           {"samplePk": 1788501000000, "date": 1788508200000, "calendarDate": "2026-09-04",
            "weight": 72450.0, "bmi": 22.6, "bodyFat": 18.2, "bodyWater": 56.1,
            "boneMass": 3340, "muscleMass": 33120.0, "physiqueRating": null,
            "sourceType": "INDEX_SCALE", "timestampGMT": 1788501000000},
           {"samplePk": 1788411000000, "date": 1788418200000, "calendarDate": "2026-09-03",
            "weight": 72900, "bmi": null, "bodyFat": null, "bodyWater": null, "boneMass": null,
            "muscleMass": null, "sourceType": "MANUAL", "timestampGMT": 1788411000000}],
           "totalAverage": {"from": 1788393600000, "until": 1788566399999, "weight": 72675.0,
            "bmi": 22.6, "bodyFat": 18.2, "bodyWater": 56.1, "boneMass": 3340,
            "muscleMass": 33120}})",
       R"({"startDate":null,"endDate":null,"dateWeightList":[)"
       R"({"calendarDate":"2026-09-04","timestampGmt":"2026-09-04T05:50:00Z",)"
       R"("timestampLocal":"2026-09-04T07:50:00+02:00","weightKg":72.45,"bmi":22.6,)"
       R"("bodyFatPercent":18.2,"bodyWaterPercent":56.1,"boneMassKg":3.34,"muscleMassKg":33.12,)"
       R"("sourceType":"INDEX_SCALE","samplePk":1788501000000},)"
       R"({"calendarDate":"2026-09-03","timestampGmt":"2026-09-03T04:50:00Z",)"
       R"("timestampLocal":"2026-09-03T06:50:00+02:00","weightKg":72.9,"bmi":null,)"
       R"("bodyFatPercent":null,"bodyWaterPercent":null,"boneMassKg":null,"muscleMassKg":null,)"
       R"("sourceType":"MANUAL","samplePk":1788411000000}],)"
       R"("totalAverage":{"weightKg":72.675,"bmi":22.6,"bodyFatPercent":18.2,)"
       R"("bodyWaterPercent":56.1,"boneMassKg":3.34,"muscleMassKg":33.12}})"},
      {"weights of 0 or below and percentages beyond 100 are no figures",
       R"({"dateWeightList": [{"calendarDate": "2026-09-04", "weight": 0, "bmi": -3,
            "bodyFat": 150, "bodyWater": -1, "boneMass": -200, "muscleMass": 0},
           {"calendarDate": "2026-09-04", "weight": -72450}]})",
       R"({"startDate":null,"endDate":null,"dateWeightList":[)"
       R"({"calendarDate":"2026-09-04","timestampGmt":null,"timestampLocal":null,)"
       R"("weightKg":null,"bmi":null,"bodyFatPercent":null,"bodyWaterPercent":null,)"
       R"("boneMassKg":null,"muscleMassKg":null,"sourceType":null,"samplePk":null},)"
       R"({"calendarDate":"2026-09-04","timestampGmt":null,"timestampLocal":null,)"
       R"("weightKg":null,"bmi":null,"bodyFatPercent":null,"bodyWaterPercent":null,)"
       R"("boneMassKg":null,"muscleMassKg":null,"sourceType":null,"samplePk":null}],)"
       R"("totalAverage":null})"},
      {"a range without weigh-ins",
       R"({"startDate": "2026-09-04", "endDate": "2026-09-04", "dateWeightList": [],
           "totalAverage": null})",
       R"({"startDate":null,"endDate":null,"dateWeightList":[],"totalAverage":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded<WeightData>(c.answer), c.want) << c.name;
}

// The figures of this night agree with each other, so keep them in step when changing one: deep,
// light and REM sleep add up to 5040 + 13860 + 6300 = 25200 s, the sleep time, and with 2400 s
// awake they fill the 27600 s between the start and end timestamps.
TEST(SleepAnswers, TheWholeNightAfterTheSpecifiedMembers) {
  // Asleep at 00:20 local, 23:20 GMT the day before: the twins cross the date change.
  const std::string night = R"({"dailySleepDTO": {"id": 1788470400000, "userProfilePK": 7,
      "calendarDate": "2026-09-04", "sleepTimeSeconds": 25200, "napTimeSeconds": null,
      "sleepStartTimestampGMT": 1788477600000, "sleepEndTimestampGMT": 1788505200000,
      "sleepStartTimestampLocal": 1788481200000, "sleepEndTimestampLocal": 1788508800000,
      "deepSleepSeconds": 5040, "lightSleepSeconds": 13860, "remSleepSeconds": 6300,
      "awakeSleepSeconds": 2400, "awakeCount": 2, "averageSpO2Value": null,
      "averageRespirationValue": 14.5,
      "sleepScores": {"overall": {"value": 81, "qualifierKey": "GOOD"},
        "totalDuration": {"qualifierKey": "EXCELLENT", "optimalStart": 28800.0},
        "stress": {"qualifierKey": "FAIR"}},
      "sleepNeed": {"baseline": 480, "actual": 490, "feedback": "INCREASED"}},
    "sleepMovement": null})";
  // The sleep time is expected twice, as totalSleepSeconds in the inner sleepScores object and
  // again as sleepTimeSeconds. The scores the service sends under sleepScores come out under
  // `scores`, while the inner member of the old name stays null. Members of `scores` and
  // `sleepNeed` come out in alphabetical order whatever order they were sent in, so `actual`
  // precedes `baseline`. The local twins are 3600000 ms ahead of GMT, hence +01:00.
  const Case cases[] = {
      {"stages, score and needs as sent; a null average is null", night,
       R"({"daily_sleep_dto":{"userProfilePk":7,"calendarDate":"2026-09-04",)"
       R"("sleepStartTimestampGmt":"2026-09-03T23:20:00Z",)"
       R"("sleepEndTimestampGmt":"2026-09-04T07:00:00Z","sleepScores":{)"
       R"("totalSleepSeconds":25200,"sleepScores":null,"sleepMovement":null},)"
       R"("sleepTimeSeconds":25200,"napTimeSeconds":null,"deepSleepSeconds":5040,)"
       R"("lightSleepSeconds":13860,"remSleepSeconds":6300,"awakeSleepSeconds":2400,)"
       R"("awakeCount":2,"averageSpO2Value":null,"averageRespirationValue":14.5,)"
       R"("scores":{"overall":{"qualifierKey":"GOOD","value":81},"stress":{"qualifierKey":"FAIR"},)"
       R"("totalDuration":{"optimalStart":28800,"qualifierKey":"EXCELLENT"}},)"
       R"("sleepStartTimestampLocal":"2026-09-04T00:20:00+01:00",)"
       R"("sleepEndTimestampLocal":"2026-09-04T08:00:00+01:00",)"
       R"("sleepNeed":{"actual":490,"baseline":480,"feedback":"INCREASED"}},)"
       R"("sleep_movement":null})"},
      {"a night sent with its totals null keeps them null, never 0",
       R"({"dailySleepDTO": {"id": 1, "calendarDate": "2026-09-04", "sleepTimeSeconds": null}})",
       R"({"daily_sleep_dto":{"userProfilePk":0,"calendarDate":"2026-09-04",)"
       R"("sleepStartTimestampGmt":null,"sleepEndTimestampGmt":null,"sleepScores":{)"
       R"("totalSleepSeconds":null,"sleepScores":null,"sleepMovement":null},)"
       R"("sleepTimeSeconds":null,"napTimeSeconds":null,"deepSleepSeconds":null,)"
       R"("lightSleepSeconds":null,"remSleepSeconds":null,"awakeSleepSeconds":null,)"
       R"("awakeCount":null,"averageSpO2Value":null,"averageRespirationValue":null,)"
       R"("scores":null,"sleepStartTimestampLocal":null,"sleepEndTimestampLocal":null,)"
       R"("sleepNeed":null},"sleep_movement":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded<SleepResult>(c.answer), c.want) << c.name;
}

// The messages name fields in snake case although the answers use the service's names, because
// decoding works on the converted copy. A member that should be a whole record is reported as "a
// value of type", without a field. A refused date or time is quoted, so the message shows which
// text was wrong.
TEST(WellnessAnswers, MembersOfTheWrongTypeAreClearErrors) {
  // There is no name here as in Case: the two texts printed on a mismatch already tell which entry
  // failed.
  struct Bad {
    std::string answer;
    std::string want;
  };
  // 2026-02-30 has the right form but is no day of the calendar, so checking the pattern alone
  // would let it through. 44.5 stays a fraction after Normalize and is refused by the integer
  // field, where the 51.0 of the earlier test is accepted.
  const Bad hrv[] = {
      {R"({"hrvSummary": "none"})",
       "json: cannot unmarshal string into a value of type HRVSummary"},
      {R"({"hrvSummary": {"weeklyAvg": "52"}})",
       "json: cannot unmarshal string into field HRVSummary.weekly_avg of type int64"},
      {R"({"hrvSummary": {"baseline": [41, 45]}})",
       "json: cannot unmarshal array into a value of type HRVBaseline"},
      {R"({"hrvSummary": {"calendarDate": "2026-02-30"}})",
       "json: cannot unmarshal string \"2026-02-30\" into field HRVSummary.calendar_date of type "
       "date"},
      {R"({"hrvSummary": {"status": 3}})",
       "json: cannot unmarshal number 3 into field HRVSummary.status of type string"},
      {R"({"hrvReadings": {"hrvValue": 4}})",
       "json: cannot unmarshal object into field HRVData.hrv_readings of type list"},
      {R"({"hrvReadings": [{"hrvValue": 44.5}]})",
       "json: cannot unmarshal number 44.5 into field HRVReading.hrv_value of type int64"},
      {R"({"hrvReadings": [{"readingTimeGMT": "yesterday"}]})",
       "json: cannot unmarshal string \"yesterday\" into field HRVReading.reading_time_gmt of "
       "type time"},
  };
  for (const auto& c : hrv) EXPECT_EQ(decoded<HRVData>(c.answer), "error: " + c.want);

  // An error inside a weigh-in is prefixed with the entry's date when that could be read, else
  // with its position counted from 1: the bad date in the second entry gives "weigh-in 2". Errors
  // of the list itself and of the average carry no prefix.
  const Bad weight[] = {
      {R"({"dateWeightList": {}})",
       "json: cannot unmarshal object into field WeightData.date_weight_list of type list"},
      {R"({"dateWeightList": [{"calendarDate": "2026-09-04", "weight": "72 kg"}]})",
       "weigh-in of 2026-09-04: json: cannot unmarshal string into field WeightEntry.weight of "
       "type float64"},
      {R"({"dateWeightList": [{}, {"calendarDate": "2026-13-01"}]})",
       "weigh-in 2: json: cannot unmarshal string \"2026-13-01\" into field "
       "WeightEntry.calendar_date of type date"},
      {R"({"dateWeightList": [{"timestampGMT": true}]})",
       "weigh-in 1: json: cannot unmarshal bool into field WeightEntry.timestamp_gmt of type time"},
      {R"({"totalAverage": {"bmi": "normal"}})",
       "json: cannot unmarshal string into field WeightAverage.bmi of type float64"},
  };
  for (const auto& c : weight) EXPECT_EQ(decoded<WeightData>(c.answer), "error: " + c.want);

  // A calendar date must be text: 20260904 is refused here, although ReadTime would take a bare
  // number as milliseconds. The last entry pairs a valid clock time with a 31st of September, so
  // the day has to be checked in full timestamps as well.
  const Bad sleep[] = {
      {R"({"dailySleepDTO": {"id": 1, "deepSleepSeconds": "long"}})",
       "json: cannot unmarshal string into field DailySleepDTO.deep_sleep_seconds of type int64"},
      {R"({"dailySleepDTO": {"id": 1, "sleepScores": [1]}})",
       "json: cannot unmarshal array into a value of type SleepScores"},
      {R"({"dailySleepDTO": {"id": 1, "sleepNeed": 480}})",
       "json: cannot unmarshal number 480 into field DailySleepDTO.sleep_need of type object"},
      {R"({"dailySleepDTO": {"id": 1, "calendarDate": 20260904}})",
       "json: cannot unmarshal number 20260904 into field DailySleepDTO.calendar_date of type "
       "date"},
      {R"({"dailySleepDTO": {"id": 1, "sleepStartTimestampLocal": "2026-09-31T00:20:00"}})",
       "json: cannot unmarshal string \"2026-09-31T00:20:00\" into field "
       "DailySleepDTO.sleep_start_timestamp_local of type time"},
  };
  for (const auto& c : sleep) EXPECT_EQ(decoded<SleepResult>(c.answer), "error: " + c.want);
}

// Guards against a limit or a cut-off list: both answers hold 100000 entries, and the checks look
// at the count and at one computed value.
TEST(WellnessAnswers, HugeListsAreReadWhole) {
  std::string readings = R"({"hrvReadings": [)";
  for (int i = 0; i < 100000; ++i) {
    // Each reading but the first is preceded by a comma. The GMT times are given as millisecond
    // numbers one second apart, a form the published shapes above do not use for readings.
    readings += (i ? "," : "") + std::string(R"({"hrvValue": )") + std::to_string(40 + i % 30) +
                R"(, "readingTimeGMT": )" + std::to_string(1788477600000 + i * 1000) + "}";
  }
  HRVData h;
  ASSERT_TRUE(Decode(fetched(readings + "]}").converted, h));
  // The readings are optional, so their presence is asserted before the dereferences below; a
  // failed ASSERT ends the test there.
  ASSERT_TRUE(h.HRVReadings);
  ASSERT_EQ(h.HRVReadings->size(), 100000u);
  // The last index is 99999 and 99999 % 30 is 9, so 49 is expected; a list that lost its tail
  // would most likely end on another value.
  EXPECT_EQ(h.HRVReadings->back().HRVValue, 40 + 99999 % 30);

  std::string list = R"({"dateWeightList": [)";
  for (int i = 0; i < 100000; ++i) {
    list += (i ? "," : "") + std::string(R"({"weight": )") + std::to_string(70000 + i % 1000) + "}";
  }
  WeightData w;
  ASSERT_TRUE(Decode(fetched(list + "]}").converted, w));
  ASSERT_EQ(w.DateWeightList.size(), 100000u);
  // Entry 1 was sent as 70001 g. The comparison is exact, so the conversion has to give the very
  // double that the literal 70.001 stands for; a scaling that is off in the last bit fails here.
  EXPECT_EQ(w.DateWeightList[1].Figures.WeightKg, 70.001);
}

// The numbers sit on the borders between integer kinds. 2^53 - 1 is the last one Normalize casts
// directly and 2^53 the first it sends through text; 2^63 and 1e19 exceed int64_t but fit
// uint64_t, 2e19 fits neither, and -9.3e18 lies below the smallest int64_t. -0.0 checks that the
// sign of zero is treated as in the written form.
TEST(WellnessAnswers, NumbersReadAsTheirWrittenFormReadsBack) {
  // Normalize gives what writing the value and reading it back gives, without the text.
  const double numbers[] = {0.0,
                            -0.0,
                            5000.0,
                            -5.0,
                            0.5,
                            1e-7,
                            9007199254740991.0,
                            9007199254740992.0,
                            9223372036854775808.0,
                            1e19,
                            2e19,
                            1e21,
                            1.2345678901234568e20,
                            -9.3e18,
                            1788501000000.0};
  for (double d : numbers) {
    // The same number is placed as a member, as a list item and inside an object in that list, so
    // the recursion has to reach each depth.
    const json::Value v = {{"n", d}, {"list", json::Value::array({d, json::Value{{"m", d}}})}};
    auto got = Normalize(v);
    ASSERT_TRUE(got) << d;
    // The reference result takes the long way, through the full text of the value.
    const json::Value want = *json::Parse(json::Marshal(v));
    EXPECT_EQ(*got, want) << d;
    // Numbers compare equal across kinds, so 5 as a double would pass the check above; comparing
    // the type as well catches a value left in the wrong kind.
    EXPECT_EQ((*got)["n"].type(), want["n"].type()) << d;
  }
}

}  // namespace
}  // namespace tether::data
