#include "cmd/tether/activities.h"

#include <fmt/printf.h>

#include <string>

#include "tether/utils/printable.h"
#include "tether/types/figures.h"

namespace tether::cli {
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
    if (a.Duration > 0) text += fmt::format("   Duration: {}\n", types::DurationText(a.Duration));
    text += "\n";
  }
  out << text;
}

}  // namespace tether::cli
