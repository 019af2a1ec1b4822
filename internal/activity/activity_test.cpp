/*
 * Pins down the texts an Activity is shown as and the JSON it is stored in, using Google Test. The
 * display tests fill a few fields of a fresh Activity for each table row and compare the formatted
 * text. The JSON tests write sample() or a variant of it and compare bytes or read it back, or
 * they read literal documents. Reading has two roads, UnmarshalActivity and
 * unmarshalActivityGeneric, which must give the same value or the same error text for one
 * document. The tests share no state, so their order does not matter.
 */
#include "internal/activity/activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pacedeck::models {
namespace {

namespace types = tether::types;

// The fields are the wall clock at `off`, given in seconds east of UTC, not a UTC time that is
// then shifted: hour 0, minute 30 with off = 7200 prints as 00:30:00+02:00. The defaults give a
// UTC time on a whole second.
types::Time civil(int y, int mo, int d, int h, int mi, int s, int32_t ns = 0, int32_t off = 0) {
  types::Time t;
  // A date that FromCivil refuses marks the test as failed but does not stop it, as EXPECT_TRUE is
  // not fatal; `t` is returned either way.
  EXPECT_TRUE(types::Time::FromCivil(y, mo, d, h, mi, s, ns, off, t));
  return t;
}

// Hours are left out when they are zero and never wrap into days, so 25 h 3 min 7 s stays
// 25:03:07. Parts of a second are dropped, not rounded: 90.9 s gives 01:30, and 999 ms gives
// 00:00.
TEST(FormattedDuration, HoursOnlyWhenPresentAndFractionsCut) {
  struct Case {
    types::Duration d;
    const char* want;
  } cases[] = {
      {0, "00:00"},
      {59 * types::kMinute + 59 * types::kSecond, "59:59"},
      {types::kHour, "1:00:00"},
      {25 * types::kHour + 3 * types::kMinute + 7 * types::kSecond, "25:03:07"},
      {90 * types::kSecond + 900 * types::kMillisecond, "01:30"},
      {999 * types::kMillisecond, "00:00"},
      {-90 * types::kSecond, "-1:-30"},  // printf of negative parts, as the formula gives
  };
  for (const auto& c : cases) {
    Activity a;
    a.Duration = c.d;
    // The streamed duration names the failing row, since every row reports from this same line.
    EXPECT_EQ(a.FormattedDuration(), c.want) << c.d;
  }
}

// Distance is held in metres and shown in kilometres. 999.5 m is 0.9995 km and rounds up to
// 1.00km, while 12.34 m is 0.01234 km and shows as 0.01km. Zero still gets a figure here, unlike
// in FormattedSummary, which drops it.
TEST(FormattedDistance, KilometresRoundedToTwoDecimals) {
  struct Case {
    double metres;
    const char* want;
  } cases[] = {
      {0, "0.00km"},     {5000, "5.00km"},   {1500, "1.50km"},
      {999.5, "1.00km"}, {42195, "42.20km"}, {12.34, "0.01km"},
  };
  for (const auto& c : cases) {
    Activity a;
    a.Distance = c.metres;
    EXPECT_EQ(a.FormattedDistance(), c.want) << c.metres;
  }
}

// Pace is in seconds per kilometre, cut to whole seconds before it is split: 330.9 becomes 330 s,
// or 5:30. Minutes are neither padded nor carried into hours, so 3600 gives 60:00. Zero, negative
// and NaN paces all give the placeholder. For 1e30 the count stops at the largest int64,
// 9223372036854775807 = 153722867280912930 · 60 + 7, which avoids an out-of-range conversion.
TEST(FormattedPace, MinutesAndSecondsPerKilometreOrPlaceholder) {
  struct Case {
    double pace;
    const char* want;
  } cases[] = {
      {0, "--:--"},
      {-5, "--:--"},
      {std::numeric_limits<double>::quiet_NaN(), "--:--"},
      {330.9, "5:30/km"},
      {59, "0:59/km"},
      {3600, "60:00/km"},
      {1e30, "153722867280912930:07/km"},  // saturates at the largest whole second count
  };
  for (const auto& c : cases) {
    Activity a;
    a.Metrics.AvgPace = c.pace;
    EXPECT_EQ(a.FormattedPace(), c.want) << c.pace;
  }
}

// The type picks the unit: km/h for the riding types, time per 100 m for the two swimming types,
// and time per kilometre for the others, unknown ones included. A stored pace of 1071.4 s/km is
// 107.14 s per 100 m, shown as 1:47. A distance of 4 m would print as 0.00km and counts as no
// distance, just as negative and NaN distances do.
TEST(FormattedSummary, EachSportInItsUnitsAndNoDistanceNoPace) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* type;
    double metres;
    double pace, kmh;  // as stored: seconds per kilometre, kilometres per hour
    const char* effort;
    const char* summary;
  } cases[] = {
      {"running", 10000, 300, 12, "5:00/km", "10.00km  50:00  5:00/km"},
      {"trail_running", 8000, 375, 9.6, "6:15/km", "8.00km  50:00  6:15/km"},
      {"walking", 5000, 600, 6, "10:00/km", "5.00km  50:00  10:00/km"},
      {"hiking", 4000, 750, 4.8, "12:30/km", "4.00km  50:00  12:30/km"},
      {"cycling", 20250, 148.1, 24.3, "24.3 km/h", "20.25km  50:00  24.3 km/h"},
      {"road_biking", 30000, 100, 36, "36.0 km/h", "30.00km  50:00  36.0 km/h"},
      {"mountain_biking", 15000, 200, 18, "18.0 km/h", "15.00km  50:00  18.0 km/h"},
      {"virtual_ride", 25000, 120, 30, "30.0 km/h", "25.00km  50:00  30.0 km/h"},
      // No speed stored: taken from distance and duration.
      {"cycling", 25000, 0, 0, "30.0 km/h", "25.00km  50:00  30.0 km/h"},
      {"lap_swimming", 2800, 1071.4, 3.36, "1:47/100m", "2.80km  50:00  1:47/100m"},
      {"open_water_swimming", 3000, 1000, 3.6, "1:40/100m", "3.00km  50:00  1:40/100m"},
      // No pace stored: the same, 3000 s over 28 hundred and 10 thousand metres.
      {"lap_swimming", 2800, 0, 0, "1:47/100m", "2.80km  50:00  1:47/100m"},
      {"running", 10000, 0, 0, "5:00/km", "10.00km  50:00  5:00/km"},
      // The service's own average wins over the one worked out (a pause lowers it).
      {"running", 4370, 684.6, 0, "11:24/km", "4.37km  50:00  11:24/km"},
      // Unknown sports keep the pace per kilometre.
      {"rowing", 10000, 300, 12, "5:00/km", "10.00km  50:00  5:00/km"},
      // Without a distance: the duration alone, whatever the sport and the stored figures.
      {"strength_training", 0, 0, 0, "", "50:00"},
      {"running", 0, 300, 12, "", "50:00"},
      {"cycling", 4, 0, 0, "", "50:00"},
      {"lap_swimming", -100, 0, 0, "", "50:00"},
      {"running", nan, nan, nan, "", "50:00"},
      {"", 0, 0, 0, "", "50:00"},
  };
  for (const auto& c : cases) {
    Activity a;
    a.Type = c.type;
    a.Distance = c.metres;
    // Every row lasts 3000 s, so the fallback figures can be checked by hand: 25000 m in 3000 s is
    // 30.0 km/h. The 4370 m run would work out at about 686 s/km, or 11:26, so its expected 11:24
    // can come only from the stored 684.6.
    a.Duration = 50 * types::kMinute;
    a.Metrics.AvgPace = c.pace;
    a.Metrics.AvgSpeed = c.kmh;
    // The effort is checked alone as well as inside the summary, so a wrong figure can be told
    // from a wrong layout. With no distance the effort must be empty, and the summary then has no
    // trailing spaces.
    EXPECT_EQ(a.FormattedEffort(), c.effort) << c.type << " " << c.metres;
    EXPECT_EQ(a.FormattedSummary(), c.summary) << c.type << " " << c.metres;
  }
}

// Values are picked to strain the writer, and several tests edit a copy of this record. The
// byte-for-byte test spells out the result in full, so a change here has to be made there too.
Activity sample() {
  Activity a;
  a.ID = "123";
  a.Name = "Morning <Run> & more";
  a.Type = "running";
  a.Date = civil(2024, 5, 1, 6, 30, 0);
  a.Duration = types::kHour;
  a.Distance = 5000;
  a.Elevation = 12.5;
  a.Calories = 350;
  a.Metrics.AvgHeartRate = 150;
  a.Metrics.MaxHeartRate = 175;
  a.Metrics.AvgPace = 330.9;
  // The sum is not the double nearest to 0.3; it needs 17 significant digits, 0.30000000000000004,
  // so a writer that printed fewer would lose the value.
  a.Metrics.AvgSpeed = 0.1 + 0.2;
  a.Metrics.ElevationGain = 12.5;
  // 1e21 is written in exponent form, as 1e+21, while 2 is written without a fraction.
  a.Metrics.ElevationData = std::vector<double>{1.5, 2, 1e21};
  a.Metrics.MaxSpeed = 14.4;
  a.Metrics.AerobicTrainingEffect = 3.2;
  // The same instant at another offset: 06:30Z becomes 01:30-05:00. Only the wall clock and the
  // offset differ from Date.
  a.StartTimeLocal = a.Date.In(-5 * 3600);
  a.MovingDuration = 3500 * types::kSecond;
  // sample() leaves these three figures at 0 and the stored form writes them as 0, so this list is
  // the one place in the text that sets them apart.
  a.Unsent = {"TrainingStress", "RecoveryTime", "IntensityFactor"};
  return a;
}

// The whole text is compared, so member order, the two-space indent, number forms and escapes are
// all part of the stored form. Durations are whole nanoseconds: one hour is 3600000000000. Plain
// figures that are not set appear as 0, while optional ones appear as null.
TEST(ActivityJSON, StoredFormByteForByte) {
  auto out = MarshalActivity(sample(), true);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, R"({
  "ID": "123",
  "Name": "Morning \u003cRun\u003e \u0026 more",
  "Description": "",
  "Type": "running",
  "Date": "2024-05-01T06:30:00Z",
  "Duration": 3600000000000,
  "Distance": 5000,
  "Elevation": 12.5,
  "Calories": 350,
  "Metrics": {
    "AvgHeartRate": 150,
    "MaxHeartRate": 175,
    "AvgPace": 330.9,
    "AvgSpeed": 0.30000000000000004,
    "ElevationGain": 12.5,
    "ElevationLoss": 0,
    "TrainingStress": 0,
    "RecoveryTime": 0,
    "IntensityFactor": 0,
    "HeartRateData": null,
    "ElevationData": [
      1.5,
      2,
      1e+21
    ],
    "TimeData": null,
    "DistanceData": null,
    "MaxSpeed": 14.4,
    "AerobicTrainingEffect": 3.2,
    "AnaerobicTrainingEffect": null,
    "TrainingLoad": null
  },
  "StartTimeLocal": "2024-05-01T01:30:00-05:00",
  "MovingDuration": 3500000000000,
  "ElapsedDuration": null,
  "Unsent": [
    "TrainingStress",
    "RecoveryTime",
    "IntensityFactor"
  ]
})");
  // An untouched Activity still writes every member: the zero Date as year 1, the unknown local
  // start as null, and an empty Unsent as [] and not null.
  auto compact = MarshalActivity(Activity{}, false);
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(*compact,
            R"({"ID":"","Name":"","Description":"","Type":"","Date":"0001-01-01T00:00:00Z",)"
            R"("Duration":0,"Distance":0,"Elevation":0,"Calories":0,"Metrics":{"AvgHeartRate":0,)"
            R"("MaxHeartRate":0,"AvgPace":0,"AvgSpeed":0,"ElevationGain":0,"ElevationLoss":0,)"
            R"("TrainingStress":0,"RecoveryTime":0,"IntensityFactor":0,"HeartRateData":null,)"
            R"("ElevationData":null,"TimeData":null,"DistanceData":null,"MaxSpeed":null,)"
            R"("AerobicTrainingEffect":null,"AnaerobicTrainingEffect":null,"TrainingLoad":null},)"
            R"("StartTimeLocal":null,"MovingDuration":null,"ElapsedDuration":null,"Unsent":[]})");
}

// TimeData decides what a null inside a series means. With a time axis it is a gap, held as NaN
// and written back as null; without one it reads as 0.
TEST(ActivityJSON, AlignedSeriesKeepTheirGapsBareOnesReadNullAsZero) {
  const double gap = std::nan("");
  Activity a = sample();
  a.Metrics.TimeData = std::vector<double>{0, 5, 10};
  a.Metrics.HeartRateData = std::vector<double>{100, gap, 120};
  a.Metrics.ElevationData = std::vector<double>{gap, 20, 21};
  a.Metrics.DistanceData = std::vector<double>{0, 12.5, 25};
  auto out = MarshalActivity(a, false);
  ASSERT_TRUE(out) << out.error().Text();
  // Searching for one run of text covers both the nulls and the order of the four series members.
  EXPECT_NE(out->find(R"("HeartRateData":[100,null,120],"ElevationData":[null,20,21],)"
                      R"("TimeData":[0,5,10],"DistanceData":[0,12.5,25])"),
            std::string::npos)
      << *out;
  // Both readers are run through one function pointer type, so their signatures have to stay the
  // same.
  for (auto* read : {&UnmarshalActivity, &unmarshalActivityGeneric}) {
    auto back = (*read)(*out);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, a);  // gaps compare equal to gaps
    // The equality above accepts NaN against NaN, which plain double comparison would not; this
    // line shows that the element really was read as NaN.
    EXPECT_TRUE(std::isnan((*back->Metrics.HeartRateData)[1]));
  }
  // A file of the older form: no time axis, and a null element is 0 as it always was; the
  // local start is unknown and the activity is shown by its Date.
  const std::string older =
      R"({"ID":"1","Date":"2024-05-01T23:30:00Z","Metrics":{"HeartRateData":[100,null,120]}})";
  for (auto* read : {&UnmarshalActivity, &unmarshalActivityGeneric}) {
    auto back = (*read)(older);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(back->Metrics.HeartRateData, (std::vector<double>{100, 0, 120}));
    EXPECT_FALSE(back->Metrics.TimeData);
    EXPECT_TRUE(back->StartTimeLocal.IsZero());
    EXPECT_TRUE(back->Unsent.empty());
    // With StartTimeLocal at zero, LocalDay falls back to Date in its own offset, here 23:30 UTC,
    // so the day stays the 1st.
    EXPECT_EQ(LocalDay(*back), "2024-05-01");
  }
}

// Each document has a single fault, and that is enough to lose the whole record; the bad member is
// not skipped or set to null. MovingDuration takes whole nanoseconds, so 1.5 is refused as well.
// Leaving these members out altogether is allowed.
TEST(ActivityJSON, AddedMembersOfTheWrongTypeFailTheRecord) {
  for (const char* text :
       {R"({"StartTimeLocal": 5})", R"({"StartTimeLocal": "yesterday"})",
        R"({"MovingDuration": 1.5})", R"({"Unsent": "Calories"})", R"({"Unsent": [1]})",
        R"({"Metrics": {"MaxSpeed": "fast"}})", R"({"Metrics": {"TimeData": {}}})"}) {
    EXPECT_FALSE(UnmarshalActivity(text)) << text;
  }
}

TEST(LocalDay, TheDayOfTheLocalStartWhateverTheMachinesZone) {
  // 19:30 in Chicago on 4 September is 00:30 GMT on the 5th; 08:00 in Tokyo on the 5th is
  // 23:00 GMT on the 4th.
  Activity chicago;
  // Both expected days differ from the UTC day of Date, one earlier and one later, so formatting
  // Date directly would fail in both cases.
  chicago.Date = civil(2026, 9, 5, 0, 30, 0);
  chicago.StartTimeLocal = chicago.Date.In(-5 * 3600);
  Activity tokyo;
  tokyo.Date = civil(2026, 9, 4, 23, 0, 0);
  tokyo.StartTimeLocal = tokyo.Date.In(9 * 3600);
  EXPECT_EQ(LocalDay(chicago), "2026-09-04");
  EXPECT_EQ(LocalDay(tokyo), "2026-09-05");
  EXPECT_EQ(LocalStart(chicago).Format("%H:%M"), "19:30");
}

// Underscores become spaces and only the first letter is raised, so it is "Lap swimming" and not
// "Lap Swimming". "hiit" is an exception written all in capitals, and an empty type stays empty.
TEST(SportName, TheNameUsersKnow) {
  EXPECT_EQ(SportName("lap_swimming"), "Lap swimming");
  EXPECT_EQ(SportName("running"), "Running");
  EXPECT_EQ(SportName("hiit"), "HIIT");
  EXPECT_EQ(SportName(""), "");
}

TEST(ActivityJSON, RoundTripKeepsEveryFieldDateOffsetAndSeries) {
  Activity a = sample();
  a.Description = "line\nbreak \"quoted\" caf\xC3\xA9";
  // Nanoseconds and an offset other than zero, so that neither cutting to seconds nor turning the
  // time into UTC could pass.
  a.Date = civil(2024, 5, 1, 0, 30, 0, 123456789, 2 * 3600);
  // The odd 7 ns would vanish if the duration passed through seconds or milliseconds on the way.
  a.Duration = 5025 * types::kSecond + 7;
  a.Calories = -3;
  a.Metrics.RecoveryTime = 36;
  a.Metrics.TrainingStress = 1e-7;
  a.Metrics.IntensityFactor = 0.85;
  a.Metrics.HeartRateData = std::vector<double>{};  // empty, not absent
  for (bool indent : {true, false}) {
    auto out = MarshalActivity(a, indent);
    ASSERT_TRUE(out.has_value());
    auto back = UnmarshalActivity(*out);
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, a);
    // The offset and the printed text are checked apart from the record's equality, so they hold
    // even if two times count as equal when only their instants match.
    EXPECT_EQ(back->Date.Offset(), 7200);
    EXPECT_EQ(back->Date.RFC3339(), "2024-05-01T00:30:00.123456789+02:00");
    ASSERT_TRUE(back->Metrics.HeartRateData.has_value());
    EXPECT_TRUE(back->Metrics.HeartRateData->empty());
  }
}

// A series that is null as a whole stays absent and is written as null again. A null element, with
// no TimeData beside it, turns into 0 and is then written as 0, so the second text differs from
// the first.
TEST(ActivityJSON, NullSeriesReadsBackAbsentAndIsWrittenAsNull) {
  auto a = UnmarshalActivity(R"({"Metrics":{"HeartRateData":null,"ElevationData":[1,null,3]}})");
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  EXPECT_FALSE(a->Metrics.HeartRateData.has_value());
  EXPECT_EQ(a->Metrics.ElevationData, (std::vector<double>{1, 0, 3}));
  auto out = MarshalActivity(*a, false);
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find(R"("HeartRateData":null,"ElevationData":[1,0,3])"), std::string::npos);
}

// Keys match without regard to case, unknown members are skipped whatever they hold, null leaves a
// field at its default, and text after the closing brace is ignored. Distance is a double and
// takes 1e3, whereas the integer Duration refuses the same form.
TEST(ActivityJSON, ReadingIsLenientAboutKeys) {
  auto a = UnmarshalActivity(
      R"({"id":"7","NAME":"x","extra":{"deep":[1]},"date":"2024-05-01T06:30:00+00:00",)"
      R"("metrics":{"avgheartrate":140,"Unknown":true},"Distance":1e3,"Calories":null} trailing)");
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  EXPECT_EQ(a->ID, "7");
  EXPECT_EQ(a->Name, "x");
  EXPECT_EQ(a->Date, civil(2024, 5, 1, 6, 30, 0));
  EXPECT_EQ(a->Metrics.AvgHeartRate, 140);
  EXPECT_EQ(a->Distance, 1000);
  EXPECT_EQ(a->Calories, 0);
  EXPECT_EQ(a->Type, "");
  // An exact key is preferred over one that matches only without case.
  auto b = UnmarshalActivity(R"({"name":"lower","Name":"exact"})");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->Name, "exact");
}

// Integer members refuse fractions, exponents, quoted numbers and values beyond 64 bits. Dates
// must exist in the calendar and have the T and an offset, so 30 February, hour 25 and an empty
// string all fail. The top level has to be a complete object.
TEST(ActivityJSON, WrongTypesAndBadDatesFailTheWholeRecord) {
  const char* docs[] = {
      R"({"Calories":"12"})",
      R"({"Calories":1.5})",
      R"({"Duration":1e3})",
      R"({"Distance":"5"})",
      R"({"ID":123})",
      R"({"Date":20240501})",
      R"({"Date":"2024-02-30T00:00:00Z"})",
      R"({"Date":"2024-05-01 06:30:00"})",
      R"({"Date":"2024-05-01T25:00:00Z"})",
      R"({"Date":""})",
      R"({"Metrics":[]})",
      R"({"Metrics":{"HeartRateData":"x"}})",
      R"({"Metrics":{"ElevationData":[1,"2"]}})",
      R"({"Metrics":{"RecoveryTime":true}})",
      R"({"Calories":99999999999999999999})",
      R"([])",
      R"({"ID":"1")",
      "",
  };
  for (const char* d : docs) EXPECT_FALSE(UnmarshalActivity(d).has_value()) << d;
}

// UnmarshalActivity reads files in the writer's own form in one pass and leaves everything
// else to the generic decoding; on every document both must agree, value and error text.
TEST(ActivityJSON, QuickReadingAgreesWithTheGenericDecoding) {
  const std::string written = *MarshalActivity(sample(), true);
  // Balanced and well formed, so only its depth of 600 can get it refused. It sits under an
  // unknown key, which shows that skipped members count towards the nesting limit too.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::string docs[] = {
      written,
      *MarshalActivity(Activity{}, false),
      written + "\n{\"ID\": \"after\"}",
      R"({"ID":null,"Name":null,"Date":null,"Duration":null,"Distance":null,"Metrics":null})",
      R"({"Metrics":{"HeartRateData":[],"ElevationData":[1,null,-2.5,18446744073709551615]}})",
      R"({"Distance":-3,"Elevation":7,"Calories":-9223372036854775808,"Duration":0})",
      R"({"Calories":9223372036854775807,"Metrics":{"RecoveryTime":9223372036854775808}})",
      R"({"Extra":{"ID":5,"Name":[{"Metrics":1}]},"Tags":["a",{"b":null}],"AvgPace":"x"})",
      R"({"ID":"1","ID":"2"})",
      R"({"Name":"exact","name":"lower"})",
      R"({"name":"lower","Name":"exact"})",
      R"({"NAME":"upper","name":"lower"})",
      R"({"metrics":{"AvgHeartRate":1}})",
      R"({"Metrics":{"AvgHeartRate":1},"Metrics":null})",
      R"({"Metrics":{"HeartRateData":[1],"HeartRateData":null}})",
      R"({"Metrics":{"avgHeartRate":2,"AvgHeartRate":1}})",
      R"({"Calories":"12","calories":5})",
      R"({"Calories":1.5})",
      R"({"Duration":1e3})",
      R"({"Distance":true})",
      R"({"Description":{}})",
      R"({"Metrics":[]})",
      R"({"Metrics":{"ElevationData":[1,[2]]}})",
      R"({"Metrics":{"ElevationData":{"a":1}}})",
      R"({"Date":"2024-02-30T00:00:00Z"})",
      R"({"Date":"2024-05-01T06:30:00+02:00","date":"bad"})",
      "{\"Name\":\"bad\xFF byte\"}",
      R"({"ID":"1","Unused":)" + deep + "}",
      R"({"ID":"1")",
      R"({"ID":"1",})",
      // Texts: escapes, surrogate pairs, and what only the generic reader may judge.
      R"({"Name":"a\"b\\c\/d\b\f\n\r\t\u00e9\u20ac\ud83c\udfc3"})",
      R"({"Name":"lone \ud83c high"})",
      R"({"Name":"lone \udfc3 low"})",
      R"({"Name":"nul \u0000 escaped"})",
      R"({"Name":"bad \x escape"})",
      R"({"Name":"short \u12"})",
      "{\"Name\":\"tab\tinside\"}",
      "{\"Name\":\"Z\xC3\xBCrich \xF0\x9F\x8F\x83 \xE2\x82\xAC\"}",
      "{\"Name\":\"overlong \xC0\xAF\"}",
      "{\"Name\":\"surrogate \xED\xA0\x80\"}",
      "{\"Name\":\"beyond \xF4\x90\x80\x80\"}",
      "{\"Name\":\"cut \xE2\x82\"}",
      // Numbers: each form the generic reader turns into a double, and those it refuses.
      R"({"Distance":-0,"Elevation":-0.0,"Metrics":{"AvgPace":1E2,"AvgSpeed":2.5e-3}})",
      R"({"Distance":123456789012345678901234567890,"Elevation":-9223372036854775809})",
      R"({"Distance":9007199254740993,"Elevation":0.1})",
      R"({"Distance":1e400})",
      R"({"Distance":1e-400})",
      R"({"Distance":01})",
      R"({"Distance":1.})",
      R"({"Distance":.5})",
      R"({"Distance":-})",
      R"({"Distance":+1})",
      R"({"Calories":-0,"Duration":-1})",
      R"({"Calories":9223372036854775808})",
      R"({"Metrics":{"HeartRateData":[ 1 , null ,2e1 ],"ElevationData":null}})",
      R"({"Metrics":{"HeartRateData":[1,]}})",
      // Series: long decimals, exponents and nulls.
      R"({"Metrics":{"HeartRateData":[130.1166664506174,129.23333160494212,-0.0,-0,1e23,)"
      R"(9007199254740993.0,2.2250738585072014e-308,0.000123456789012345678,null,7E-1],)"
      R"("ElevationData":[18446744073709551616,1.7976931348623157e308,4.9e-324]}})",
      R"({"Metrics":{"HeartRateData":[1e400]}})",
      R"({"Metrics":{"HeartRateData":[1,"2,]",3]}})",
      R"({"Metrics":{"HeartRateData":[1,,2]}})",
      R"({"Metrics":{"HeartRateData":[1 2]}})",
      R"({"Metrics":{"HeartRateData":[ ]}})",
      R"({"Metrics":{"HeartRateData":[-]}})",
      R"({"Metrics":{"HeartRateData":[nul]}})",
      R"({"Metrics":{"HeartRateData":[1,2)",
      R"({"Metrics":{"HeartRateData":[1,2]})",
      R"({"Metrics":{"HeartRateData":[01]}})",
      "{\"Metrics\":{\"HeartRateData\":[\n  1.5 ,\n\t2.25\r\n]}}",
      " \t\r\n{ \"ID\" : \"1\" , \"Metrics\" : { } } trailing",
      R"({"ID":"1" "Name":"x"})",
      R"({"Date":"2024-05-01T06:30:00.123456789-07:00"})",
      R"({"Date":"2024-05-01T06:30:00\u002B02:00"})",
      "[]",
      "null",
      "7",
      "",
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc);
    auto quick = UnmarshalActivity(doc);
    auto generic = unmarshalActivityGeneric(doc);
    // On a mismatch exactly one side holds an error, and the conditional picks that side: if
    // `quick` succeeded, `generic` is the one that failed. The message is built only when the
    // check fails, so error() is not called on a good result.
    ASSERT_EQ(quick.has_value(), generic.has_value()) << (quick ? generic : quick).error().Text();
    if (quick) {
      EXPECT_EQ(*quick, *generic);
    } else {
      // The text must match too, so a caller cannot tell from the message which road refused the
      // document.
      EXPECT_EQ(quick.error().Text(), generic.error().Text());
    }
  }
  // Decimals of every length up to 18 digits, with and without fraction digits and
  // exponents, read to the same double by both roads.
  uint64_t x = 88172645463325252ull;
  // The seed is fixed, so each run tests the same 3000 numbers and a failure can be repeated.
  for (int i = 0; i < 3000; ++i) {
    // A xorshift step; a state that is not zero never turns into zero, so the sequence cannot get
    // stuck.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The digits are cut from the front because to_string gives no leading zeros; a piece from the
    // middle could start with 0, which JSON refuses. The wanted length goes through 1 to 18 as i
    // rises.
    std::string digits = std::to_string(x % 100000000000000000ull).substr(0, 1 + i % 18);
    const size_t point = (x >> 40) % (digits.size() + 1);
    // A point at either end is left out, as JSON needs a digit on both sides: "1234" with point 2
    // becomes 12.34, while point 0 or 4 leaves it whole.
    if (point > 0 && point < digits.size()) digits.insert(point, ".");
    // Exponents run from -25 to 24 and so cross the bound of 22 that decimal.h sets for its
    // one-operation case, on both sides.
    if (i % 3 == 0) digits += "e" + std::to_string(static_cast<int>(x % 50) - 25);
    const std::string number = std::string(i % 2 ? "-" : "") + digits;
    // Alone, and inside a series, last before its bracket.
    const std::string doc = "{\"Distance\":" + number + ",\"Metrics\":{\"ElevationData\":[" +
                            number + ",\n      " + number + "]}}";
    auto quick = UnmarshalActivity(doc);
    auto generic = unmarshalActivityGeneric(doc);
    // Stops here if either reader refused the number, since the lines below look inside both
    // results.
    ASSERT_TRUE(quick && generic) << doc;
    ASSERT_EQ(quick->Distance, generic->Distance) << doc;
    ASSERT_EQ(quick->Metrics.ElevationData, generic->Metrics.ElevationData) << doc;
  }
  // The loop above shows only that the two readers agree, which they would also do if both were
  // wrong in the same way. These lines fix the answers themselves.
  EXPECT_EQ(UnmarshalActivity(R"({"ID":"1","ID":"2"})")->ID, "2");  // the last one wins
  // The stray byte FF is not valid UTF-8 and is replaced by U+FFFD, whose three bytes are EF BF
  // BD; the record is still accepted.
  EXPECT_EQ(UnmarshalActivity("{\"Name\":\"bad\xFF\"}")->Name, "bad\xEF\xBF\xBD");
  EXPECT_FALSE(UnmarshalActivity(R"({"ID":"1","Unused":)" + deep + "}"));
}

// JSON has no NaN or infinity, and the stored dates need a four-digit year and an offset hour of
// at most 23, so the writer returns an error and no text. The offset of 86400 s is hour 24, the
// first one out of range.
TEST(ActivityJSON, ValuesThatWouldNotReadBackFailToMarshal) {
  struct Case {
    const char* name;
    // The edits are lambdas without captures, which convert to plain function pointers; one that
    // captured something would not compile here.
    void (*edit)(Activity&);
    const char* want;
  } cases[] = {
      {"NaN distance", [](Activity& a) { a.Distance = std::nan(""); },
       "json: unsupported value: NaN"},
      {"infinite series value",
       [](Activity& a) {
         a.Metrics.HeartRateData = std::vector<double>{1, -std::numeric_limits<double>::infinity()};
       },
       "json: unsupported value: -Inf"},
      {"year 10000", [](Activity& a) { a.Date = civil(10000, 1, 1, 0, 0, 0); },
       "Time.MarshalJSON: year outside of range [0,9999]"},
      {"offset of a day", [](Activity& a) { a.Date = a.Date.In(86400); },
       "Time.MarshalJSON: timezone hour outside of range [0,23]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so one bad value cannot cause the next case's error.
    Activity a = sample();
    c.edit(a);
    auto out = MarshalActivity(a, true);
    // Has to come before error() is read, which is valid only when there is no value.
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace pacedeck::models
