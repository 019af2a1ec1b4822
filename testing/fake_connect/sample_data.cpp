#include "testing/fake_connect/sample_data.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace fake_connect {

using tether::json::Value;
using tether::types::Time;

namespace {

// splitmix64: small, fast and the same everywhere.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double Uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(Next() >> 11) / 9007199254740992.0;
  }
  int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
};

uint64_t Seed(int64_t day, uint64_t salt) { return static_cast<uint64_t>(day) * 1000003ULL ^ salt; }

double Round(double v, int digits) {
  double f = std::pow(10.0, digits);
  return std::round(v * f) / f;
}

int64_t DayNumber(const std::string& date) {
  auto t = tether::types::ParseDate(date);
  return t ? t->Unix() / 86400 : 0;
}

std::string DateText(int64_t day) { return Time::FromUnix(day * 86400).Format("%Y-%m-%d"); }

std::string ServiceTime(const Time& t) { return t.Format("%Y-%m-%d %H:%M:%S"); }

struct Kind {
  const char* key;
  int64_t type_id;
  int64_t parent_id;
  const char* names[4];
};

const Kind kKinds[] = {
    {"running", 1, 17, {"Morning Run", "Easy Run", "Tempo Run", "Long Run"}},
    {"cycling", 2, 17, {"Evening Ride", "Commute", "Hill Repeats", "Gravel Loop"}},
    {"walking", 9, 17, {"Lunch Walk", "Evening Walk", "Walk with the dog", "Hike"}},
    {"lap_swimming", 27, 26, {"Pool Swim", "Technique Swim", "Endurance Swim", "Pool Swim"}},
    {"strength_training", 13, 29, {"Strength", "Core Session", "Upper Body", "Legs Day"}},
};

Value Activity(int64_t id, const Kind& kind, const std::string& name, const Time& start_gmt,
               int32_t offset, Rng& r, bool with_hr, bool with_distance) {
  double speed = 0, duration = 0, elev = 0;
  if (std::string(kind.key) == "running") {
    speed = r.Uniform(2.6, 3.9);
    duration = r.Uniform(1500, 5400);
    elev = r.Uniform(5, 180);
  } else if (std::string(kind.key) == "cycling") {
    speed = r.Uniform(5.5, 9.0);
    duration = r.Uniform(1800, 10800);
    elev = r.Uniform(40, 1200);
  } else if (std::string(kind.key) == "walking") {
    speed = r.Uniform(1.1, 1.6);
    duration = r.Uniform(1200, 4800);
    elev = r.Uniform(0, 90);
  } else if (std::string(kind.key) == "lap_swimming") {
    speed = r.Uniform(0.55, 0.95);
    duration = r.Uniform(1200, 3600);
  } else {
    duration = r.Uniform(1800, 4200);
  }
  duration = Round(duration, 1);
  double distance = with_distance ? Round(speed * duration, 1) : 0.0;
  if (!with_distance) speed = 0;
  double avg_hr = with_hr ? Round(r.Uniform(105, 165), 0) : 0.0;
  double max_hr = with_hr ? avg_hr + Round(r.Uniform(8, 28), 0) : 0.0;
  Value a = Value::object();
  a["activityId"] = id;
  a["activityName"] = name;
  a["description"] = nullptr;
  a["startTimeLocal"] = ServiceTime(start_gmt.In(offset));
  a["startTimeGMT"] = ServiceTime(start_gmt.UTC());
  a["activityType"] = {{"typeId", kind.type_id}, {"typeKey", kind.key}, {"parentTypeId", kind.parent_id},
                       {"isHidden", false}, {"restricted", false}};
  a["eventType"] = {{"typeId", 9}, {"typeKey", "uncategorized"}, {"sortOrder", 10}};
  a["distance"] = distance;
  a["duration"] = duration;
  a["elapsedDuration"] = Round(duration * r.Uniform(1.0, 1.08), 1);
  a["movingDuration"] = Round(duration * r.Uniform(0.92, 1.0), 1);
  a["elevationGain"] = Round(elev, 1);
  a["elevationLoss"] = Round(elev * r.Uniform(0.85, 1.05), 1);
  a["averageSpeed"] = Round(speed, 3);
  a["maxSpeed"] = Round(speed * r.Uniform(1.15, 1.6), 3);
  a["calories"] = Round(duration / 60 * r.Uniform(6, 13), 0);
  a["averageHR"] = avg_hr;
  a["maxHR"] = max_hr;
  a["ownerId"] = 7300001;
  a["ownerDisplayName"] = "demo-runner";
  a["hasPolyline"] = with_distance;
  a["deviceId"] = 3400012345LL;
  return a;
}

}  // namespace

std::vector<Value> SampleActivities(const SampleOptions& opt) {
  std::vector<Value> out;
  const int64_t anchor_day = opt.anchor.Unix() / 86400;
  const int32_t offset = 3600;  // the demo user lives one hour east of UTC
  int64_t id = 17000000000LL + anchor_day;
  for (int back = 0; back < opt.days; ++back) {
    const int64_t day = anchor_day - back;
    Rng r{Seed(day, 0xAC71)};
    // About five sessions a week; some days have two.
    int sessions = r.Int(0, 9) < 3 ? 0 : (r.Int(0, 9) < 2 ? 2 : 1);
    for (int s = sessions - 1; s >= 0; --s) {
      const Kind& kind = kKinds[r.Int(0, 99) < 45 ? 0 : static_cast<size_t>(r.Int(1, 4))];
      int hour = s == 0 ? r.Int(6, 8) : r.Int(17, 19);
      Time start = Time::FromUnix(day * 86400 + hour * 3600 + r.Int(0, 59) * 60 + r.Int(0, 59) - offset);
      std::string name = kind.names[r.Int(0, 3)];
      bool with_hr = !(std::string(kind.key) == "walking" && r.Int(0, 9) < 3);
      bool with_distance = std::string(kind.key) != "strength_training";
      // A few names that exercise file naming.
      if (back % 97 == 13 && s == 0) name = "Intervals 6x400m / Track: Tuesday";
      if (back % 131 == 40 && s == 0) name = "Run <with> \"quotes\" & more";
      out.push_back(Activity(id--, kind, name, start, offset, r, with_hr, with_distance));
    }
  }
  return out;
}

std::optional<Value> SampleDailyStress(const std::string& date) {
  int64_t day = DayNumber(date);
  Rng r{Seed(day, 0x57E5)};
  if (r.Int(0, 99) < 6) return std::nullopt;  // watch not worn
  int64_t start_ms = day * 86400 * 1000;
  Value stress = Value::array(), battery = Value::array();
  int level = r.Int(40, 90);
  int max_stress = 0, sum = 0, n = 0;
  for (int slot = 0; slot < 24 * 4; ++slot) {
    int64_t ts = start_ms + slot * 15 * 60 * 1000;
    int v = r.Int(0, 9) == 0 ? -1 : r.Int(5, 75);
    stress.push_back({ts, v});
    if (v > 0) {
      max_stress = std::max(max_stress, v);
      sum += v;
      ++n;
    }
    level = std::clamp(level + (slot < 28 ? 2 : -1) + r.Int(-1, 1), 5, 100);
    battery.push_back({ts, "MEASURED", level, 2.0});
  }
  Value o = Value::object();
  o["userProfilePK"] = 7300001;
  o["calendarDate"] = date;
  o["startTimestampGMT"] = date + "T00:00:00.0";
  o["endTimestampGMT"] = DateText(day + 1) + "T00:00:00.0";
  o["startTimestampLocal"] = date + "T01:00:00.0";
  o["endTimestampLocal"] = DateText(day + 1) + "T01:00:00.0";
  o["maxStressLevel"] = max_stress;
  o["avgStressLevel"] = n ? sum / n : -1;
  o["stressChartValueOffset"] = 0;
  o["stressChartYAxisOrigin"] = 0;
  o["stressValuesArray"] = stress;
  o["bodyBatteryValuesArray"] = battery;
  o["stressValueDescriptorsDTOList"] = Value::array({{{"key", "timestamp"}, {"index", 0}},
                                                      {{"key", "stressLevel"}, {"index", 1}}});
  return o;
}

std::optional<Value> SampleDailySleep(const std::string& date) {
  int64_t day = DayNumber(date);
  Rng r{Seed(day, 0x51EE)};
  Value dto = Value::object();
  dto["userProfilePK"] = 7300001;
  dto["calendarDate"] = date;
  if (r.Int(0, 99) < 8) {
    // No sleep recorded: the service still answers, with an empty summary.
    dto["id"] = nullptr;
    return Value{{"dailySleepDTO", dto}};
  }
  int64_t start = (day - 1) * 86400 + 22 * 3600 + r.Int(0, 120) * 60;
  int total = r.Int(5 * 3600, 9 * 3600);
  int64_t end = start + total + r.Int(10, 40) * 60;
  dto["id"] = start * 1000;
  dto["sleepTimeSeconds"] = total;
  dto["sleepStartTimestampGMT"] = start * 1000;
  dto["sleepEndTimestampGMT"] = end * 1000;
  dto["deepSleepSeconds"] = total / 5;
  dto["lightSleepSeconds"] = total / 2;
  dto["remSleepSeconds"] = total - total / 5 - total / 2;
  dto["awakeSleepSeconds"] = static_cast<int>(end - start) - total;
  dto["sleepScores"] = {{"overall", {{"value", r.Int(55, 95)}, {"qualifierKey", "GOOD"}}},
                        {"totalDuration", {{"qualifierKey", "FAIR"}}}};
  Value movement = Value::array();
  for (int64_t t = start; t < end; t += 3600) {
    movement.push_back({{"startGMT", Time::FromUnix(t).Format("%Y-%m-%dT%H:%M:%S.0")},
                        {"endGMT", Time::FromUnix(t + 3600).Format("%Y-%m-%dT%H:%M:%S.0")},
                        {"activityLevel", Round(r.Uniform(0, 2.5), 3)}});
  }
  return Value{{"dailySleepDTO", dto}, {"sleepMovement", movement}, {"remSleepData", true},
               {"restingHeartRate", r.Int(45, 60)}};
}

Value SampleDailyStats(const std::string& kind, const std::string& start, const std::string& end) {
  Value out = Value::array();
  int64_t first = DayNumber(start), last = DayNumber(end);
  for (int64_t day = first; day <= last && day - first < 400; ++day) {
    Rng r{Seed(day, std::hash<std::string>{}(kind))};
    if (r.Int(0, 99) < 7) continue;  // a gap: no entry that day
    Value values = Value::object();
    if (kind == "steps") {
      int steps = r.Int(2500, 18000);
      values = {{"totalSteps", steps}, {"totalDistance", steps * 78 / 100}, {"stepGoal", 8000}};
    } else if (kind == "stress") {
      values = {{"overallStressLevel", r.Int(15, 55)}, {"restStressDuration", r.Int(18000, 30000)},
                {"lowStressDuration", r.Int(9000, 20000)}, {"mediumStressDuration", r.Int(2000, 9000)},
                {"highStressDuration", r.Int(0, 3600)}};
    } else if (kind == "hydration") {
      values = {{"totalWaterML", r.Int(800, 3200)}, {"goalML", 2500}};
    } else if (kind == "intensity_minutes") {
      values = {{"moderateIntensity", r.Int(0, 60)}, {"vigorousIntensity", r.Int(0, 40)},
                {"weeklyGoal", 150}};
    } else if (kind == "sleep") {
      int total = r.Int(5 * 3600, 9 * 3600);
      int64_t s = (day - 1) * 86400 + 22 * 3600 + r.Int(0, 120) * 60;
      values = {{"totalSleepTime", total}, {"remSleepTime", total / 5}, {"deepSleepTime", total / 6},
                {"lightSleepTime", total / 2}, {"awakeTime", r.Int(300, 2400)},
                {"sleepScore", r.Int(50, 95)}, {"sleepStartTimestamp", s * 1000},
                {"sleepEndTimestamp", (s + total) * 1000}};
    } else if (kind == "hrv") {
      values = {{"restingHR", r.Int(44, 62)}, {"hrv", r.Int(35, 90)}};
    }
    out.push_back({{"calendarDate", DateText(day)}, {"values", values}});
  }
  return out;
}

}  // namespace fake_connect
