#pragma once
// pacedeck's own record of one workout, independent of the service's record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tether/errors/errors.h"
#include "tether/types/time.h"

namespace pacedeck::models {

// How a sport tells its effort: pace per kilometre, speed, or pace per 100 metres.
enum class Effort { PacePerKm, Speed, PacePer100m };
// From the service's type key: cycling and its kinds by speed, swimming per 100 m, everything
// else (running, walking, hiking, ...) per kilometre.
Effort EffortOf(std::string_view type);

struct ActivityMetrics {
  int64_t AvgHeartRate = 0;  // beats per minute
  int64_t MaxHeartRate = 0;  // beats per minute
  double AvgPace = 0;        // seconds per kilometre
  double AvgSpeed = 0;       // kilometres per hour
  double ElevationGain = 0;  // metres
  double ElevationLoss = 0;  // metres
  double TrainingStress = 0;
  int64_t RecoveryTime = 0;  // hours
  double IntensityFactor = 0;
  // Absent series are kept apart from empty ones: they are written as null.
  std::optional<std::vector<double>> HeartRateData;
  std::optional<std::vector<double>> ElevationData;

  // Added after the fields above, which keep their place in the stored form.
  // The time axis of both series: the elapsed seconds of each point, and the distance covered
  // at it in metres where the service sent one. With a time axis the series are aligned point
  // by point and a point a channel lacks is NaN (null in the file); without one (older files)
  // the series are bare, evenly spaced, and a null reads as 0.
  std::optional<std::vector<double>> TimeData;
  std::optional<std::vector<double>> DistanceData;
  // Figures only some devices or sports have; absent when the service sent none.
  std::optional<double> MaxSpeed;  // kilometres per hour
  std::optional<double> AerobicTrainingEffect;
  std::optional<double> AnaerobicTrainingEffect;
  std::optional<double> TrainingLoad;

  // Gaps (NaN) in the series compare equal to gaps.
  bool operator==(const ActivityMetrics&) const;
};

struct Activity {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Type;
  tether::types::Time Date;
  tether::types::Duration Duration = 0;  // nanoseconds
  double Distance = 0;                   // metres
  double Elevation = 0;                  // metres gained
  int64_t Calories = 0;
  ActivityMetrics Metrics;

  // Added after the fields above, which keep their place in the stored form.
  // The local wall-clock start as an instant with its zone offset (the same instant as Date);
  // zero when unknown (files written before it was kept).
  tether::types::Time StartTimeLocal;
  std::optional<tether::types::Duration> MovingDuration;   // nanoseconds
  std::optional<tether::types::Duration> ElapsedDuration;  // nanoseconds
  // The figures above (by field name, "Calories", "AvgHeartRate", ...) that the service did not
  // send: they hold 0 by the stored form's rules, and are shown as unknown, not as zero.
  std::vector<std::string> Unsent;

  // False for a figure listed in Unsent.
  bool Sent(std::string_view field) const;

  // "H:MM:SS", or "MM:SS" under one hour.
  std::string FormattedDuration() const;
  // Kilometres with two decimals: "5.00km".
  std::string FormattedDistance() const;
  // "M:SS/km", or "--:--" without a pace.
  std::string FormattedPace() const;

  // Display only (the stored figures stay as they are): whether there is a distance to speak
  // of, and the sport's figure for it: "5:00/km", "24.3 km/h" or "1:47/100m" (the stored
  // average, else distance over duration); empty without a distance. The list, the detail
  // screen and the analysis prompt all show this one.
  bool HasDistance() const;
  std::string FormattedEffort() const;
  // The list's line: "10.00km  50:00  5:00/km"; the duration alone without a distance.
  std::string FormattedSummary() const;

  bool operator==(const Activity&) const = default;
};

// The start an activity is shown and grouped by: the local wall-clock start, or Date where the
// file knows no local start.
tether::types::Time LocalStart(const Activity& a);
// The activity's local day, "YYYY-MM-DD".
std::string LocalDay(const Activity& a);
// The sport as its users name it: "Lap swimming" for "lap_swimming".
std::string SportName(std::string_view type);

// The stored JSON form: fields in declaration order, every key written, series null when
// absent. Fails only for values JSON or RFC 3339 cannot hold (NaN, infinities, a year outside
// 0..9999, a zone offset of a day or more), so that whatever is written reads back.
tether::Result<std::string> MarshalActivity(const Activity& a, bool indent);

// Reads the first JSON value of `data` as an activity: keys in any case, unknown keys ignored,
// missing keys and nulls left at zero; a value of the wrong type or a Date that is not
// RFC 3339 fails the whole record.
tether::Result<Activity> UnmarshalActivity(std::string_view data);
// The same decoding through the generic JSON value, which UnmarshalActivity falls back to for
// anything other than the writer's own form; tests and the fuzz target hold the quick road to
// it.
tether::Result<Activity> unmarshalActivityGeneric(std::string_view data);

}  // namespace pacedeck::models
