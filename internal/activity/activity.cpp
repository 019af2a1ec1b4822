#include "internal/activity/activity.h"

#include <fmt/printf.h>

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

}  // namespace pacedeck::models
