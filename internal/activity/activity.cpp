#include "internal/activity/activity.h"

#include <fmt/printf.h>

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

std::string Activity::FormattedPace() const {
  // Written so that NaN also takes the placeholder.
  if (!(Metrics.AvgPace > 0)) return "--:--";
  // Paces beyond int64 saturate instead of overflowing the conversion.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  const int64_t p = Metrics.AvgPace >= kLimit ? INT64_MAX : static_cast<int64_t>(Metrics.AvgPace);
  return fmt::sprintf("%d:%02d/km", p / 60, p % 60);
}

}  // namespace pacedeck::models
