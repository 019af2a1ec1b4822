/*
 * Builds synthetic activities from a bare index and, on first request, writes a store of them to
 * disk for the benchmarks to read. MakeActivity derives each field arithmetically from its index,
 * with no clock or random source, so a given index yields the same activity in every run. DataSet
 * feeds indexes 0 to 9,999 through it, without series, and places each result under the
 * "activities" subdirectory. The first call to DataSet pays for the writing; later calls only hand
 * back the same directory.
 */
#pragma once
// The benchmarks' stored activities: 10,000 files written with the store's own encoding and
// names into a scratch directory made once per process.

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "internal/fsys/fsys.h"
#include "testing/support/files.h"
#include "internal/storage/activities.h"

namespace bench_data {

inline constexpr int kActivities = 10000;
// One hour sampled every second.
inline constexpr int kSeriesPoints = 3600;

// Filled the way the Connect adapter fills an activity; series only when asked for.
inline pacedeck::models::Activity MakeActivity(int i, bool series = false,
                                               int points = kSeriesPoints) {
  namespace types = tether::types;
  // The angle brackets, the ampersand and the "ü" take the encoder and the file naming beyond
  // plain letters and digits.
  static const char* const kNames[] = {"Morning Run",       "Lunch Ride",        "Evening Walk",
                                       "Trail Run <hills>", "Pool Swim",         "Zürich Running",
                                       "Interval 6x800m",   "Long Run & Brunch", "Recovery Jog"};
  static const char* const kTypes[] = {"running", "cycling", "walking", "trail_running",
                                       "lap_swimming"};
  pacedeck::models::Activity a;
  // Index 4321 gives 12000000000 + 4321 * 7919 = 12034217999.
  a.ID = std::to_string(12000000000LL + i * 7919LL);
  a.Name = fmt::format("{} {}", kNames[i % 9], i);
  a.Type = kTypes[i % 5];
  // Days stop at 28, so the date exists in every month.
  types::Time::FromCivil(2015 + i % 10, 1 + i % 12, 1 + i % 28, 5 + i % 15, i % 60, (i * 7) % 60, 0,
                         0, a.Date);
  const double seconds = 1200 + (i * 37) % 9000 + 0.4;
  // The cast drops the 0.4 before scaling: index 4321 has 8077.4 seconds but stores 8077. Speed
  // and pace below use the unrounded value.
  a.Duration = static_cast<types::Duration>(seconds) * types::kSecond;
  a.Distance = 2000 + (i * 131) % 40000 + 0.37;
  a.Elevation = (i * 17) % 900 + 0.2;
  a.Calories = 150 + (i * 13) % 1500;
  a.Metrics.AvgHeartRate = 110 + i % 60;
  a.Metrics.MaxHeartRate = 150 + i % 45;
  a.Metrics.AvgSpeed = a.Distance / seconds * 3.6;
  a.Metrics.AvgPace = seconds / a.Distance * 1000;
  a.Metrics.ElevationGain = a.Elevation;
  a.Metrics.ElevationLoss = (i * 19) % 850 + 0.6;
  if (series) {
    std::vector<double> hr, elevation;
    for (int s = 0; s < points; ++s) {
      // Depends on the sample number alone, so activities of equal length share one series. Values
      // stay between 85 and 165.
      hr.push_back(120 + 35 * std::sin(s / 300.0) + (s * 7919 % 11));
      elevation.push_back(400 + 120 * std::sin(s / 900.0) + 0.1 * (s % 50));
    }
    a.Metrics.HeartRateData = std::move(hr);
    a.Metrics.ElevationData = std::move(elevation);
  }
  return a;
}

// The data set, made once per process and removed at exit.
inline const testsupport::TempDir& DataSet() {
  static const testsupport::TempDir dir;
  // Must follow `dir`, whose path the initializer uses. As a function-local static it runs once,
  // even if threads arrive together.
  static const bool made = [] {
    const std::string activities = dir / "activities";
    (void)pacedeck::fsys::MkdirAll(activities, 0755);
    for (int i = 0; i < kActivities; ++i) {
      const pacedeck::models::Activity a = MakeActivity(i);
      const auto c = a.Date.civil();
      const std::string name =
          fmt::format("{}/{:04d}-{:02d}-{:02d}-{}.json", activities, c.year, c.month, c.day,
                      pacedeck::storage::sanitizeFilename(a.Name));
      std::ofstream(name, std::ios::binary) << *pacedeck::models::MarshalActivity(a, true);
    }
    return true;
  }();
  (void)made;
  return dir;
}

}  // namespace bench_data
