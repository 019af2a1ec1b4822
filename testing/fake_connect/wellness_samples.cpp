#include "testing/fake_connect/wellness_samples.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "testing/fake_connect/sample_data.h"
#include "testing/fake_connect/sample_rng.h"

namespace fake_connect {

using tether::json::Value;
using tether::types::Time;

namespace {

using samples::Rng;
using samples::Round;
using samples::Seed;

int64_t DayNumber(const std::string& date) {
  auto t = tether::types::ParseDate(date);
  return t ? t->Unix() / 86400 : 0;
}

std::string DateText(int64_t day) { return Time::FromUnix(day * 86400).Format("%Y-%m-%d"); }

// The service's zone-less texts: "2026-09-04T00:00:00.0".
std::string GMTText(int64_t unix) { return Time::FromUnix(unix).Format("%Y-%m-%dT%H:%M:%S.0"); }
std::string LocalText(int64_t unix) { return GMTText(unix + kSampleOffset); }

constexpr int64_t kMs = 1000;

// One night, ending on the morning of its day.
struct Night {
  bool recorded = false;
  int64_t start = 0, end = 0;  // GMT seconds
  int total = 0, deep = 0, light = 0, rem = 0, awake = 0, awakeCount = 0;
  std::optional<int> nap;
  std::optional<double> spo2;
  double respiration = 0;
  int score = 0;
  int restingHR = 0;
};

Night NightOf(int64_t day) {
  Rng r{Seed(day, 0x51EE)};
  Night n;
  n.recorded = r.Int(0, 99) >= 8;
  // Bedtime from 22:00 to 00:30 local: some nights begin on the day itself.
  const int64_t bedtime = (day - 1) * 86400 + 22 * 3600 + r.Int(0, 150) * 60 - kSampleOffset;
  const double season = std::sin(2 * std::numbers::pi * static_cast<double>(day) / 365.0);
  n.total = std::clamp(static_cast<int>(7 * 3600 + 1800 * season + r.Int(-75, 50) * 60),
                       4 * 3600 + 1800, 9 * 3600 + 1800);
  n.deep = static_cast<int>(n.total * r.Uniform(0.14, 0.22));
  n.rem = static_cast<int>(n.total * r.Uniform(0.18, 0.26));
  n.light = n.total - n.deep - n.rem;
  n.awake = r.Int(4, 45) * 60;
  n.awakeCount = r.Int(0, 4);
  n.start = bedtime;
  n.end = bedtime + n.total + n.awake;
  if (r.Int(0, 6) == 0) n.nap = r.Int(15, 70) * 60;
  if (r.Int(0, 5) != 0) n.spo2 = Round(r.Uniform(93.0, 97.5), 1);
  n.respiration = Round(r.Uniform(12.5, 16.0), 1);
  const double hours = n.total / 3600.0;
  n.score =
      std::clamp(static_cast<int>(std::lround(62 + (hours - 6.5) * 9 +
                                              (n.deep / static_cast<double>(n.total) - 0.17) * 120 -
                                              n.awakeCount * 2 + r.Int(-4, 4))),
                 25, 98);
  n.restingHR = 50 + (hours < 6 ? 4 : 0) + r.Int(-3, 3);
  return n;
}

std::string Qualifier(int score) {
  if (score >= 90) return "EXCELLENT";
  if (score >= 80) return "GOOD";
  if (score >= 60) return "FAIR";
  return "POOR";
}

// The night's average HRV: a slow seasonal swing, lower after a short night.
double NightHRV(int64_t day, const Night& n) {
  Rng r{Seed(day, 0x4A7F)};
  const double season = std::sin(2 * std::numbers::pi * static_cast<double>(day + 40) / 365.0);
  return 52 + 5 * season - (n.total < 6 * 3600 ? 7 : 0) + r.Uniform(-6, 6);
}

Value Composition(double kg, Rng& r, bool manual) {
  Value e = Value::object();
  e["weight"] = Round(kg * 1000, -1);
  if (manual) {
    for (const char* k : {"bmi", "bodyFat", "bodyWater", "boneMass", "muscleMass"}) e[k] = nullptr;
    return e;
  }
  const double fat = Round(20 + (kg - 76) * 0.8 + r.Uniform(-0.6, 0.6), 1);
  e["bmi"] = Round(kg / (1.79 * 1.79), 1);
  e["bodyFat"] = fat;
  e["bodyWater"] = Round(56 - (fat - 20) * 0.5 + r.Uniform(-0.4, 0.4), 1);
  e["boneMass"] = Round(3350 + r.Uniform(-40, 40), -1);
  e["muscleMass"] = Round(kg * 1000 * (0.455 - (fat - 20) * 0.003), -1);
  return e;
}

}  // namespace

std::optional<Value> SampleDailyStress(const std::string& date) {
  const int64_t day = DayNumber(date);
  Rng r{Seed(day, 0x57E5)};
  if (r.Int(0, 99) < 6) return std::nullopt;  // watch not worn
  // The local day starts at local midnight: 23:00 GMT of the day before.
  const int64_t start = day * 86400 - kSampleOffset;
  Value stress = Value::array(), battery = Value::array();
  const Night night = NightOf(day);
  int level = std::clamp(15 + night.total / 600 + r.Int(-5, 5), 5, 100);
  int max_stress = 0, sum = 0, n = 0;
  for (int slot = 0; slot < 24 * 4; ++slot) {
    const int64_t ts = (start + slot * 15 * 60) * kMs;
    // -1: too active to measure; -2: off the wrist.
    const int v = r.Int(0, 19) == 0 ? -1 : (r.Int(0, 29) == 0 ? -2 : r.Int(5, 75));
    stress.push_back({ts, v});
    if (v > 0) {
      max_stress = std::max(max_stress, v);
      sum += v;
      ++n;
    }
    // Asleep until about 7:00 local, then spent through the day.
    level = std::clamp(level + (slot < 28 ? 2 : -1) + r.Int(-1, 1), 5, 100);
    battery.push_back({ts, "MEASURED", level, 2.0});
  }
  Value o = Value::object();
  o["userProfilePK"] = 7300001;
  o["calendarDate"] = date;
  o["startTimestampGMT"] = GMTText(start);
  o["endTimestampGMT"] = GMTText(start + 86400 - 1);
  o["startTimestampLocal"] = LocalText(start);
  o["endTimestampLocal"] = LocalText(start + 86400 - 1);
  o["maxStressLevel"] = max_stress;
  o["avgStressLevel"] = n ? sum / n : -1;
  o["stressChartValueOffset"] = 0;
  o["stressChartYAxisOrigin"] = 0;
  o["stressValuesArray"] = stress;
  o["bodyBatteryValuesArray"] = battery;
  o["stressValueDescriptorsDTOList"] =
      Value::array({{{"key", "timestamp"}, {"index", 0}}, {{"key", "stressLevel"}, {"index", 1}}});
  Value descriptors = Value::array();
  int index = 0;
  for (const char* key :
       {"timestamp", "bodyBatteryStatus", "bodyBatteryLevel", "bodyBatteryVersion"}) {
    descriptors.push_back(
        {{"bodyBatteryValueDescriptorIndex", index++}, {"bodyBatteryValueDescriptorKey", key}});
  }
  o["bodyBatteryValueDescriptorsDTOList"] = descriptors;
  return o;
}

std::optional<Value> SampleDailySleep(const std::string& date) {
  const int64_t day = DayNumber(date);
  const Night n = NightOf(day);
  Value dto = Value::object();
  dto["userProfilePK"] = 7300001;
  dto["calendarDate"] = date;
  if (!n.recorded) {
    // No sleep recorded: the service still answers, with an empty summary.
    dto["id"] = nullptr;
    dto["sleepTimeSeconds"] = nullptr;
    dto["sleepStartTimestampGMT"] = nullptr;
    return Value{{"dailySleepDTO", dto}};
  }
  dto["id"] = n.start * kMs;
  dto["sleepTimeSeconds"] = n.total;
  dto["napTimeSeconds"] = n.nap ? Value(*n.nap) : Value();
  dto["sleepWindowConfirmed"] = true;
  dto["sleepStartTimestampGMT"] = n.start * kMs;
  dto["sleepEndTimestampGMT"] = n.end * kMs;
  // The service counts local times in milliseconds of the wall clock.
  dto["sleepStartTimestampLocal"] = (n.start + kSampleOffset) * kMs;
  dto["sleepEndTimestampLocal"] = (n.end + kSampleOffset) * kMs;
  dto["deepSleepSeconds"] = n.deep;
  dto["lightSleepSeconds"] = n.light;
  dto["remSleepSeconds"] = n.rem;
  dto["awakeSleepSeconds"] = n.awake;
  dto["unmeasurableSleepSeconds"] = 0;
  dto["awakeCount"] = n.awakeCount;
  dto["averageSpO2Value"] = n.spo2 ? Value(*n.spo2) : Value();
  dto["lowestSpO2Value"] = n.spo2 ? Value(static_cast<int>(*n.spo2) - 5) : Value();
  dto["averageRespirationValue"] = n.respiration;
  dto["avgSleepStress"] = Round(12 + n.awakeCount * 3.5, 1);
  const double deepShare = 100.0 * n.deep / n.total, remShare = 100.0 * n.rem / n.total;
  auto part = [](int value, const std::string& qualifier) {
    return Value{{"value", value}, {"qualifierKey", qualifier}};
  };
  dto["sleepScores"] = {
      {"overall", part(n.score, Qualifier(n.score))},
      {"totalDuration",
       {{"qualifierKey",
         n.total >= 7 * 3600 ? "EXCELLENT" : (n.total >= 6 * 3600 ? "FAIR" : "POOR")},
        {"optimalStart", 28800.0},
        {"optimalEnd", 28800.0}}},
      {"stress",
       {{"qualifierKey", n.awakeCount > 2 ? "FAIR" : "EXCELLENT"},
        {"optimalStart", 0.0},
        {"optimalEnd", 15.0}}},
      {"awakeCount",
       {{"value", n.awakeCount}, {"qualifierKey", n.awakeCount > 2 ? "FAIR" : "GOOD"}}},
      {"remPercentage",
       {{"value", std::lround(remShare)},
        {"qualifierKey", remShare >= 21 ? "EXCELLENT" : "FAIR"},
        {"optimalStart", 21.0},
        {"optimalEnd", 31.0}}},
      {"deepPercentage",
       {{"value", std::lround(deepShare)},
        {"qualifierKey", deepShare >= 16 ? "EXCELLENT" : "FAIR"},
        {"optimalStart", 16.0},
        {"optimalEnd", 33.0}}},
      {"restlessness", {{"qualifierKey", n.awakeCount > 3 ? "POOR" : "GOOD"}}},
  };
  dto["sleepNeed"] = {{"userProfilePk", 7300001},
                      {"calendarDate", date},
                      {"timestampGmt", GMTText(n.end)},
                      {"baseline", 480},
                      {"actual", 480 + (n.total < 6 * 3600 ? 30 : 0)},
                      {"feedback", n.total < 6 * 3600 ? "INCREASED" : "NO_CHANGE_BALANCED"}};
  Value movement = Value::array();
  Rng r{Seed(day, 0x30E1)};
  for (int64_t t = n.start - 3600; t < n.end + 3600; t += 60) {
    movement.push_back(
        {{"startGMT", GMTText(t)},
         {"endGMT", GMTText(t + 60)},
         {"activityLevel",
          Round(t < n.start || t >= n.end ? r.Uniform(2, 5) : r.Uniform(0, 1.5), 3)}});
  }
  return Value{{"dailySleepDTO", dto},
               {"sleepMovement", movement},
               {"remSleepData", true},
               {"restingHeartRate", n.restingHR},
               {"avgOvernightHrv", std::lround(NightHRV(day, n))}};
}

std::optional<Value> SampleHRV(const std::string& date, const Time& firstDay) {
  const int64_t day = DayNumber(date);
  const Night n = NightOf(day);
  if (!n.recorded) return std::nullopt;
  const double tonight = NightHRV(day, n);
  double sum = 0;
  int nights = 0;
  for (int64_t d = day - 6; d <= day; ++d) {
    const Night other = NightOf(d);
    if (!other.recorded) continue;
    sum += NightHRV(d, other);
    ++nights;
  }
  const int weekly = static_cast<int>(std::lround(sum / std::max(nights, 1)));
  Rng r{Seed(day, 0x4B1E)};
  Value summary = Value::object();
  summary["calendarDate"] = date;
  summary["weeklyAvg"] = weekly;
  summary["lastNightAvg"] = std::lround(tonight);
  summary["lastNight5MinHigh"] = std::lround(tonight) + r.Int(8, 22);
  const int64_t since = firstDay.IsZero() ? 1000 : day - firstDay.Unix() / 86400;
  if (since < 21) {
    // A new user's baseline is still being learned.
    summary["baseline"] = nullptr;
    summary["status"] = "NONE";
    summary["feedbackPhrase"] = fmt::format("HRV_ONBOARDING_{}", since / 7 + 1);
  } else {
    const int lowUpper = 41, balancedLow = 45, balancedUpper = 60;
    summary["baseline"] = {{"lowUpper", lowUpper},
                           {"balancedLow", balancedLow},
                           {"balancedUpper", balancedUpper},
                           {"markerValue", Round(std::clamp((weekly - 35) / 35.0, 0.0, 1.0), 4)}};
    const char* status = weekly < lowUpper        ? "LOW"
                         : weekly < balancedLow   ? "UNBALANCED"
                         : weekly > balancedUpper ? "UNBALANCED"
                                                  : "BALANCED";
    summary["status"] = status;
    summary["feedbackPhrase"] = fmt::format("HRV_{}_{}", status, r.Int(1, 8));
  }
  summary["createTimeStamp"] = GMTText(n.end + 300);
  Value readings = Value::array();
  for (int64_t t = n.start + 300; t < n.end; t += 300) {
    readings.push_back({{"hrvValue", std::lround(std::max(15.0, tonight + r.Uniform(-14, 14)))},
                        {"readingTimeGMT", GMTText(t)},
                        {"readingTimeLocal", LocalText(t)}});
  }
  return Value{{"userProfilePk", 7300001},
               {"hrvSummary", summary},
               {"hrvReadings", readings},
               {"startTimestampGMT", GMTText(n.start)},
               {"endTimestampGMT", GMTText(n.end)},
               {"startTimestampLocal", LocalText(n.start)},
               {"endTimestampLocal", LocalText(n.end)},
               {"sleepStartTimestampGMT", GMTText(n.start)},
               {"sleepEndTimestampGMT", GMTText(n.end)},
               {"sleepStartTimestampLocal", LocalText(n.start)},
               {"sleepEndTimestampLocal", LocalText(n.end)}};
}

Value SampleWeightRange(const std::string& start, const std::string& end) {
  const int64_t first = DayNumber(start), last = DayNumber(end);
  Value list = Value::array();
  double sums[6] = {};
  int counts[6] = {};
  const char* keys[6] = {"weight", "bmi", "bodyFat", "bodyWater", "boneMass", "muscleMass"};
  // Newest first, as the service lists them; at most about three years.
  for (int64_t day = last; day >= first && last - day < 1100; --day) {
    Rng r{Seed(day, 0x3E16)};
    if (r.Int(0, 6) >= 4) continue;  // about four weigh-ins a week
    // A slow loss over the year with a summer dip and the day's noise.
    const double phase = 2 * std::numbers::pi * static_cast<double>(day) / 365.0;
    const double kg = 77.5 - 1.2 * std::sin(phase) + r.Uniform(-0.5, 0.5);
    const int64_t at = day * 86400 + 6 * 3600 + r.Int(30, 110) * 60 - kSampleOffset;
    const bool manual = r.Int(0, 9) == 0;
    Value e = Composition(kg, r, manual);
    e["samplePk"] = at * kMs;
    e["date"] = (at + kSampleOffset) * kMs;
    e["calendarDate"] = DateText(day);
    e["physiqueRating"] = nullptr;
    e["visceralFat"] = nullptr;
    e["metabolicAge"] = nullptr;
    e["sourceType"] = manual ? "MANUAL" : "INDEX_SCALE";
    e["timestampGMT"] = at * kMs;
    e["weightDelta"] = nullptr;
    for (int k = 0; k < 6; ++k) {
      if (e[keys[k]].is_number()) {
        sums[k] += e[keys[k]].get<double>();
        ++counts[k];
      }
    }
    list.push_back(e);
  }
  Value average = Value::object();
  average["from"] = first * 86400 * kMs;
  average["until"] = (last * 86400 + 86399) * kMs;
  for (int k = 0; k < 6; ++k) {
    average[keys[k]] = counts[k] ? Value(Round(sums[k] / counts[k], 1)) : Value();
  }
  return Value{
      {"startDate", start}, {"endDate", end}, {"dateWeightList", list}, {"totalAverage", average}};
}

std::optional<Value> SampleSleepStats(int64_t day) {
  const Night n = NightOf(day);
  if (!n.recorded) return std::nullopt;
  return Value{{"totalSleepTime", n.total},
               {"remSleepTime", n.rem},
               {"deepSleepTime", n.deep},
               {"lightSleepTime", n.light},
               {"awakeTime", n.awake},
               {"sleepScore", n.score},
               {"sleepStartTimestamp", n.start * kMs},
               {"sleepEndTimestamp", n.end * kMs}};
}

std::optional<Value> SampleHRVStats(int64_t day) {
  const Night n = NightOf(day);
  if (!n.recorded) return std::nullopt;
  return Value{{"restingHR", n.restingHR}, {"hrv", std::lround(NightHRV(day, n))}};
}

}  // namespace fake_connect
