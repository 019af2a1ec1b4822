#include "tether/types/figures.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

namespace tether::types {

std::string DurationText(Duration d) {
  const int64_t h = d / kHour;
  const int64_t m = d / kMinute % 60;
  const int64_t s = d / kSecond % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, s);
  return fmt::format("{:02}:{:02}", m, s);
}

std::string DurationText(double seconds) {
  constexpr double kMaxSeconds = static_cast<double>(INT64_MAX / kSecond);
  if (std::isnan(seconds)) seconds = 0;
  const double whole = std::trunc(seconds);
  int64_t s = 0;
  if (whole >= kMaxSeconds) {
    s = INT64_MAX / kSecond;
  } else if (whole <= -kMaxSeconds) {
    s = -(INT64_MAX / kSecond);
  } else {
    s = static_cast<int64_t>(whole);
  }
  return DurationText(s * kSecond);
}

std::string PaceText(double secondsPerUnit, std::string_view unit) {
  // Written so that NaN also takes the placeholder.
  if (!(secondsPerUnit > 0)) return "--:--";
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  const int64_t p = secondsPerUnit >= kLimit ? INT64_MAX : static_cast<int64_t>(secondsPerUnit);
  return fmt::format("{}:{:02}{}", p / 60, p % 60, unit);
}

std::string SpeedText(double kmh) {
  if (!(kmh > 0) || !std::isfinite(kmh)) return "-- km/h";
  return fmt::format("{:.1f} km/h", kmh);
}

std::string DayText(const Time& t) { return t.Format("%Y-%m-%d"); }

std::string DayTimeText(const Time& t) { return t.Format("%Y-%m-%d %H:%M"); }

}  // namespace tether::types
