#include "internal/activity/activity.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "tether/types/figures.h"

namespace pacedeck::models {

namespace types = tether::types;

std::string Activity::FormattedDuration() const { return types::DurationText(Duration); }

std::string Activity::FormattedDistance() const { return fmt::sprintf("%.2fkm", Distance / 1000); }

namespace {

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
  // The stored figure when the service gave one, else the average over distance and duration.
  const double secs = static_cast<double>(Duration) / types::kSecond;
  switch (EffortOf(Type)) {
    case Effort::Speed: {
      double kmh = Metrics.AvgSpeed;
      if (!(kmh > 0) && secs > 0) kmh = Distance / secs * 3.6;
      return types::SpeedText(kmh);
    }
    case Effort::PacePer100m: {
      double pace = Metrics.AvgPace / 10;
      if (!(pace > 0) && secs > 0) pace = secs / (Distance / 100);
      return types::PaceText(pace, "/100m");
    }
    case Effort::PacePerKm:
      break;
  }
  double pace = Metrics.AvgPace;
  if (!(pace > 0) && secs > 0) pace = secs / (Distance / 1000);
  return types::PaceText(pace, "/km");
}

std::string Activity::FormattedSummary() const {
  if (!HasDistance()) return FormattedDuration();
  return fmt::sprintf("%s  %s  %s", FormattedDistance(), FormattedDuration(), FormattedEffort());
}

std::string Activity::FormattedPace() const { return types::PaceText(Metrics.AvgPace, "/km"); }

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
