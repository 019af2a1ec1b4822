#include "cmd/tether/activities.h"

#include <fmt/printf.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "tether/utils/printable.h"

namespace tether::cli {
namespace {

// Whole seconds, the fraction dropped; absurd values are held at the longest span there is.
std::string durationText(double seconds) {
  constexpr double kMaxSeconds = static_cast<double>(INT64_MAX / types::kSecond);
  double whole = std::trunc(seconds);
  int64_t s = whole >= kMaxSeconds ? INT64_MAX / types::kSecond : static_cast<int64_t>(whole);
  return types::FormatDuration(s * types::kSecond);
}

}  // namespace

void displayActivities(std::ostream& out, const std::vector<types::Activity>& activities) {
  std::string text = "\n=== Recent Activities ===\n";
  int n = 0;
  for (const auto& a : activities) {
    text += fmt::format("{}. {}\n", ++n, utils::ReplaceControls(a.ActivityName));
    text += fmt::format("   Type: {}\n", utils::ReplaceControls(a.ActivityType.TypeKey));
    std::string date;
    if (!a.StartTimeLocal.IsZero()) date = a.StartTimeLocal.time.Format("%Y-%m-%d %H:%M:%S");
    text += fmt::format("   Date: {}\n", date);
    if (a.Distance > 0) text += fmt::sprintf("   Distance: %.2f km\n", a.Distance / 1000);
    if (a.Duration > 0) text += fmt::format("   Duration: {}\n", durationText(a.Duration));
    text += "\n";
  }
  out << text;
}

}  // namespace tether::cli
