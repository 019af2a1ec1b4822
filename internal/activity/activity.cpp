#include "internal/activity/activity.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace pacedeck::models {

namespace types = tether::types;

std::string Activity::FormattedDuration() const {
  const int64_t h = Duration / types::kHour;
  const int64_t m = Duration / types::kMinute % 60;
  const int64_t s = Duration / types::kSecond % 60;
  if (h > 0) return fmt::sprintf("%d:%02d:%02d", h, m, s);
  return fmt::sprintf("%02d:%02d", m, s);
}

std::string Activity::FormattedDistance() const { return fmt::sprintf("%.2fkm", Distance / 1000); }

namespace {

// Minutes and seconds of a positive number of seconds; paces beyond int64 saturate instead of
// overflowing the conversion.
std::string minutesSeconds(double seconds) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  const int64_t p = seconds >= kLimit ? INT64_MAX : static_cast<int64_t>(seconds);
  return fmt::sprintf("%d:%02d", p / 60, p % 60);
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

Effort EffortOf(std::string_view type) {
  if (contains(type, "swimming")) return Effort::PacePer100m;
  // cycling, road_biking, mountain_biking, gravel_cycling, indoor_cycling, virtual_ride, ...
  if (contains(type, "cycling") || contains(type, "biking") || contains(type, "ride") ||
      contains(type, "bike"))
    return Effort::Speed;
  return Effort::PacePerKm;
}

bool Activity::HasDistance() const {
  // Written so that NaN counts as none; a hundredth of a kilometre is what the list shows.
  return Distance >= 10;
}

std::string Activity::FormattedEffort() const {
  if (!HasDistance()) return "";
  switch (EffortOf(Type)) {
    case Effort::Speed: {
      double kmh = Metrics.AvgSpeed;
      const double secs = static_cast<double>(Duration) / types::kSecond;
      if (!(kmh > 0) && secs > 0) kmh = Distance / secs * 3.6;
      if (!(kmh > 0) || !std::isfinite(kmh)) return "-- km/h";
      return fmt::sprintf("%.1f km/h", kmh);
    }
    case Effort::PacePer100m:
      if (!(Metrics.AvgPace > 0)) return "--:--";
      return minutesSeconds(Metrics.AvgPace / 10) + "/100m";
    case Effort::PacePerKm:
      break;
  }
  return FormattedPace();
}

std::string Activity::FormattedSummary() const {
  if (!HasDistance()) return FormattedDuration();
  return fmt::sprintf("%s  %s  %s", FormattedDistance(), FormattedDuration(), FormattedEffort());
}

std::string Activity::FormattedPace() const {
  // Written so that NaN also takes the placeholder.
  if (!(Metrics.AvgPace > 0)) return "--:--";
  return minutesSeconds(Metrics.AvgPace) + "/km";
}

namespace {
bool sameSeries(const std::optional<std::vector<double>>& a,
                const std::optional<std::vector<double>>& b) {
  if (!a || !b) return !a && !b;
  return std::equal(a->begin(), a->end(), b->begin(), b->end(),
                    [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); });
}
}  // namespace

bool ActivityMetrics::operator==(const ActivityMetrics& o) const {
  return AvgHeartRate == o.AvgHeartRate && MaxHeartRate == o.MaxHeartRate && AvgPace == o.AvgPace &&
         AvgSpeed == o.AvgSpeed && ElevationGain == o.ElevationGain &&
         ElevationLoss == o.ElevationLoss && TrainingStress == o.TrainingStress &&
         RecoveryTime == o.RecoveryTime && IntensityFactor == o.IntensityFactor &&
         sameSeries(HeartRateData, o.HeartRateData) && sameSeries(ElevationData, o.ElevationData) &&
         sameSeries(TimeData, o.TimeData) && sameSeries(DistanceData, o.DistanceData) &&
         MaxSpeed == o.MaxSpeed && AerobicTrainingEffect == o.AerobicTrainingEffect &&
         AnaerobicTrainingEffect == o.AnaerobicTrainingEffect && TrainingLoad == o.TrainingLoad;
}

bool Activity::Sent(std::string_view field) const {
  return std::find(Unsent.begin(), Unsent.end(), field) == Unsent.end();
}

types::Time LocalStart(const Activity& a) {
  return a.StartTimeLocal.IsZero() ? a.Date : a.StartTimeLocal;
}

std::string LocalDay(const Activity& a) { return LocalStart(a).Format("%Y-%m-%d"); }

std::string SportName(std::string_view type) {
  // Where the words of the key are not the name.
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"hiit", "HIIT"},
      {"e_bike_fitness", "E-bike"},
      {"e_bike_mountain", "E-mountain bike"},
      {"open_water_swimming", "Open water swimming"},
      {"indoor_cardio", "Cardio"},
      {"fitness_equipment", "Gym and fitness equipment"},
      {"strength_training", "Strength training"},
  };
  for (const auto& [key, name] : kNames) {
    if (type == key) return std::string(name);
  }
  std::string out(type);
  for (char& c : out) {
    if (c == '_') c = ' ';
  }
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

}  // namespace pacedeck::models
