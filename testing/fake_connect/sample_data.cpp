#include "testing/fake_connect/sample_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "testing/fake_connect/sample_rng.h"
#include "testing/fake_connect/wellness_samples.h"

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
               int32_t offset, Rng& r, bool with_hr, bool with_distance, double load = 1,
               double planned = 0) {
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
  if (std::string(kind.key) == "running") {
    if (planned > 0) duration = planned * r.Uniform(0.95, 1.05);
    duration *= load;
  }
  duration = Round(duration, 1);
  double distance = with_distance ? Round(speed * duration, 1) : 0.0;
  if (!with_distance) speed = 0;
  double avg_hr = with_hr ? Round(r.Uniform(105, 165), 0) : 0.0;
  double max_hr = with_hr ? avg_hr + Round(r.Uniform(8, 28), 0) : 0.0;
  Value a = Value::object();
  a["activityId"] = id;
  a["activityName"] = name;
  // Some sessions carry a note; drawn from the ID so that the other figures stay as they were.
  if (id % 4 == 0) {
    a["description"] = "Felt strong; windy on the way back";
  } else {
    a["description"] = nullptr;
  }
  a["startTimeLocal"] = ServiceTime(start_gmt.In(offset));
  a["startTimeGMT"] = ServiceTime(start_gmt.UTC());
  a["activityType"] = {{"typeId", kind.type_id},
                       {"typeKey", kind.key},
                       {"parentTypeId", kind.parent_id},
                       {"isHidden", false},
                       {"restricted", false}};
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
  // The training effect and load come with a heart rate; without one the keys are left out.
  if (with_hr) {
    a["aerobicTrainingEffect"] = Round(1.2 + static_cast<double>(id % 38) / 10, 1);
    a["anaerobicTrainingEffect"] = id % 5 == 0 ? 0.0 : Round(static_cast<double>(id % 31) / 10, 1);
    a["activityTrainingLoad"] = Round(avg_hr * duration / 3600 * 0.9, 1);
  }
  a["ownerId"] = 7300001;
  a["ownerDisplayName"] = "demo-runner";
  a["hasPolyline"] = with_distance;
  a["deviceId"] = 3400012345LL;
  return a;
}

const Kind kHiking = {"hiking", 3, 17, {"Mountain Hike", "Ridge Walk", "Hike", "Hike"}};

// A spring marathon: twelve weeks of build-up, two of taper, the race, then recovery. The
// runs' durations follow this load, counted in days back from the newest.
constexpr int kRaceBack = 35;
constexpr int kTaperDays = 14;
constexpr int kBuildDays = 84;

double RunningLoad(int back) {
  if (back < kRaceBack) return 0.5 + 0.5 * (kRaceBack - back) / kRaceBack;  // recovery
  if (back == kRaceBack) return 1;
  if (back <= kRaceBack + kTaperDays) return 0.55;
  if (back <= kRaceBack + kTaperDays + kBuildDays) {
    return 0.8 + 0.7 * (1.0 - static_cast<double>(back - kRaceBack - kTaperDays) / kBuildDays);
  }
  return 0.9;
}

// The days that hold a personal best: the only session of their day.
struct Special {
  int back;
  const Kind* kind;
  const char* name;
  int hour;
  double metres, seconds, climb, avg_hr;
};

const Special kSpecials[] = {
    {kRaceBack, &kKinds[0], "City Marathon", 9, 42250, 11920, 95, 162},
    {kRaceBack + 28, &kKinds[0], "Half Marathon Tune-up", 9, 21150, 5585, 60, 165},
    {80, &kKinds[1], "Big Day Out", 8, 142300, 19200, 1850, 138},
    {120, &kKinds[0], "Parkrun PB", 9, 5020, 1205, 18, 171},
    {150, &kHiking, "Mountain Hike", 8, 18400, 22200, 1420, 121},
    {200, &kKinds[0], "10K Road Race", 10, 10030, 2590, 40, 168},
};

}  // namespace

std::vector<Value> SampleActivities(const SampleOptions& opt) {
  std::vector<Value> out;
  const int64_t anchor_day = opt.anchor.Unix() / 86400;
  const int32_t offset = 3600;  // the demo user lives one hour east of UTC
  int64_t id = 17000000000LL + anchor_day;
  for (int back = 0; back < opt.days; ++back) {
    const int64_t day = anchor_day - back;
    Rng r{Seed(day, 0xAC71)};
    const Special* special = nullptr;
    for (const Special& sp : kSpecials) {
      if (sp.back == back) special = &sp;
    }
    if (special != nullptr) {
      const Time start = Time::FromUnix(day * 86400 + special->hour * 3600 + 12 * 60 - offset);
      Value a = Activity(id--, *special->kind, special->name, start, offset, r, true, true);
      a["distance"] = special->metres;
      a["duration"] = special->seconds;
      a["movingDuration"] = special->seconds;
      a["elapsedDuration"] = special->seconds + 30;
      a["elevationGain"] = special->climb;
      a["elevationLoss"] = special->climb;
      a["averageSpeed"] = Round(special->metres / special->seconds, 3);
      a["averageHR"] = special->avg_hr;
      a["maxHR"] = special->avg_hr + 14;
      a["calories"] = Round(special->seconds / 60 * 11, 0);
      out.push_back(std::move(a));
      continue;
    }
    // Before the race the runs keep to a plan: a tempo run on Tuesday, an easy one on
    // Thursday, the long run on Sunday; the other sports fill the other days.
    const bool planned = back > kRaceBack && back <= kRaceBack + kTaperDays + kBuildDays;
    const int weekday = static_cast<int>(((day + 3) % 7 + 7) % 7);  // 0: Monday
    const double plan[] = {0, 3000, 0, 2700, 0, 0, 5400};
    // About five sessions a week; some days have two.
    int sessions = r.Int(0, 9) < 3 ? 0 : (r.Int(0, 9) < 2 ? 2 : 1);
    if (planned && plan[weekday] > 0) sessions = 1;
    for (int s = sessions - 1; s >= 0; --s) {
      const bool run = r.Int(0, 99) < 45;
      const size_t other = static_cast<size_t>(r.Int(1, 4));
      const Kind& kind = kKinds[planned ? (plan[weekday] > 0 ? 0 : other) : (run ? 0 : other)];
      int hour = s == 0 ? r.Int(6, 8) : r.Int(17, 19);
      // Now and then a session just after midnight: its GMT twin lies on the day before.
      if (back % 9 == 4 && s == 0) hour = 0;
      Time start =
          Time::FromUnix(day * 86400 + hour * 3600 + r.Int(0, 59) * 60 + r.Int(0, 59) - offset);
      std::string name = kind.names[r.Int(0, 3)];
      bool with_hr = !(std::string(kind.key) == "walking" && r.Int(0, 9) < 3);
      bool with_distance = std::string(kind.key) != "strength_training";
      // A few names that exercise file naming.
      if (back % 97 == 13 && s == 0) name = "Intervals 6x400m / Track: Tuesday";
      if (back % 131 == 40 && s == 0) name = "Run <with> \"quotes\" & more";
      if (planned && plan[weekday] > 0) name = kind.names[weekday == 1 ? 2 : weekday == 6 ? 3 : 1];
      out.push_back(Activity(id--, kind, name, start, offset, r, with_hr, with_distance,
                             RunningLoad(back), planned ? plan[weekday] : 0));
    }
  }
  return out;
}

namespace {

template <typename T>
T Field(const Value& o, const char* key, T fallback) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->get<std::string>() : fallback;
  } else {
    return it->is_number() ? it->get<T>() : fallback;
  }
}

bool Contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

// Heart rate at `x` (0 to 1 through the session) around the session's average.
double HeartRate(const std::string& sport, const std::string& name, double x, double avg,
                 double max) {
  using std::numbers::pi;
  const double warm = std::min(1.0, x / 0.12);  // the first minutes climb to the working rate
  double hr = avg - 28 * (1 - warm);
  if (Contains(name, "Tempo") || Contains(name, "Intervals") || Contains(name, "Hill")) {
    // Efforts and recoveries.
    hr += (std::sin(x * 2 * pi * 8) > 0 ? 1 : -1) * 0.45 * (max - avg) * warm;
  } else if (Contains(name, "Long") || Contains(name, "Endurance") || Contains(name, "Gravel")) {
    hr += 12 * x - 6;  // drift upward as the session wears on
  } else if (sport == "strength_training" || Contains(name, "Core")) {
    // Sets and rests.
    hr += 18 * std::max(0.0, std::sin(x * 2 * pi * 12)) - 8;
  } else if (sport == "lap_swimming") {
    hr += 6 * std::sin(x * 2 * pi * 20);  // lengths and turns
  }
  if (x > 0.95) hr -= (x - 0.95) / 0.05 * 15;  // cool-down
  return std::clamp(hr, 55.0, max);
}

}  // namespace

Value SampleActivityDetails(const Value& entry, size_t maxRows) {
  const int64_t id = Field<int64_t>(entry, "activityId", 0);
  const std::string name = Field<std::string>(entry, "activityName", "");
  std::string sport;
  if (auto t = entry.find("activityType"); t != entry.end() && t->is_object())
    sport = Field<std::string>(*t, "typeKey", "");
  const double duration = Field<double>(entry, "duration", 0);
  const double distance = Field<double>(entry, "distance", 0);
  const double avgHR = Field<double>(entry, "averageHR", 0);
  const double maxHR = std::max(avgHR, Field<double>(entry, "maxHR", avgHR + 15));
  const double gain = Field<double>(entry, "elevationGain", 0);
  const bool withHR = avgHR > 0;
  const bool outdoor = sport != "lap_swimming" && sport != "strength_training" &&
                       !Contains(sport, "indoor") && !Contains(sport, "virtual");
  Rng r{static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ULL ^ 0xDE7A};

  std::vector<std::string> keys = {"directTimestamp", "sumDuration", "sumDistance", "directSpeed"};
  if (withHR) keys.push_back("directHeartRate");
  if (outdoor) keys.push_back("directElevation");
  // Each activity numbers its columns differently.
  std::vector<size_t> index(keys.size());
  for (size_t i = 0; i < index.size(); ++i) index[i] = i;
  for (size_t i = index.size(); i > 1; --i) std::swap(index[i - 1], index[r.Next() % i]);
  Value descriptors = Value::array();
  for (size_t i = 0; i < keys.size(); ++i) {
    descriptors.push_back(
        {{"metricsIndex", index[i]},
         {"key", keys[i]},
         {"unit", {{"id", static_cast<int>(i) + 1}, {"key", "n/a"}, {"factor", 1.0}}}});
  }

  const size_t rows =
      std::clamp<size_t>(static_cast<size_t>(duration / 5), 2, std::max<size_t>(maxRows, 2));
  const double step = duration > 0 ? duration / static_cast<double>(rows) : 5;
  const double speed = duration > 0 ? distance / duration : 0;
  // An elevation profile: a few hills whose climbing adds up to about the stated gain.
  const double base = r.Uniform(20, 400);
  const int hills = Contains(name, "Hill") ? 6 : r.Int(1, 3);
  const double amplitude = gain / (2.0 * hills);
  const double phase = r.Uniform(0, 2 * std::numbers::pi);
  Value metrics = Value::array();
  double elevationDrift = 0;
  for (size_t i = 0; i < rows; ++i) {
    const double x = rows > 1 ? static_cast<double>(i) / static_cast<double>(rows - 1) : 0;
    std::vector<Value> row(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      const std::string& key = keys[k];
      Value cell;
      if (key == "directTimestamp") {
        cell =
            1.7e12 + static_cast<double>(id % 100000) * 1e6 + static_cast<double>(i) * step * 1000;
      } else if (key == "sumDuration") {
        cell = Round(static_cast<double>(i) * step, 1);
      } else if (key == "sumDistance") {
        cell = Round(speed * static_cast<double>(i) * step, 1);
      } else if (key == "directSpeed") {
        cell = Round(std::max(0.0, speed * r.Uniform(0.85, 1.15)), 3);
      } else if (key == "directHeartRate") {
        cell = std::round(HeartRate(sport, name, x, avgHR, maxHR) + r.Uniform(-2, 2));
      } else {
        elevationDrift += r.Uniform(-0.4, 0.4);
        cell = Round(base + amplitude * (1 - std::cos(x * 2 * std::numbers::pi * hills + phase)) +
                         elevationDrift,
                     1);
      }
      // A sensor drops out now and then; some straps for a minute in the middle of the session.
      if ((key == "directHeartRate" || key == "directElevation") && r.Int(0, 199) == 0)
        cell = nullptr;
      if (key == "directHeartRate" && id % 3 == 0 && x > 0.45 &&
          x < 0.45 + 60 / std::max(duration, 60.0))
        cell = nullptr;
      row[index[k]] = std::move(cell);
    }
    metrics.push_back({{"metrics", Value(row)}});
  }
  Value out = Value::object();
  out["activityId"] = id;
  out["measurementCount"] = keys.size();
  out["metricsCount"] = rows;
  out["metricDescriptors"] = descriptors;
  out["activityDetailMetrics"] = metrics;
  out["geoPolylineDTO"] = nullptr;
  out["heartRateDTOs"] = nullptr;
  out["detailsAvailable"] = true;
  return out;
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
      values = {{"overallStressLevel", r.Int(15, 55)},
                {"restStressDuration", r.Int(18000, 30000)},
                {"lowStressDuration", r.Int(9000, 20000)},
                {"mediumStressDuration", r.Int(2000, 9000)},
                {"highStressDuration", r.Int(0, 3600)}};
    } else if (kind == "hydration") {
      values = {{"totalWaterML", r.Int(800, 3200)}, {"goalML", 2500}};
    } else if (kind == "intensity_minutes") {
      values = {{"moderateIntensity", r.Int(0, 60)},
                {"vigorousIntensity", r.Int(0, 40)},
                {"weeklyGoal", 150}};
    } else if (kind == "sleep" || kind == "hrv") {
      // The nights themselves decide: the same as the night's own answers.
      auto night = kind == "sleep" ? SampleSleepStats(day) : SampleHRVStats(day);
      if (!night) continue;
      values = *night;
    }
    out.push_back({{"calendarDate", DateText(day)}, {"values", values}});
  }
  return out;
}

}  // namespace fake_connect
