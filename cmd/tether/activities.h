#pragma once
// The listing of recent activities.

#include <ostream>
#include <vector>

#include "tether/types/records.h"

namespace tether::cli {

void displayActivities(std::ostream& out, const std::vector<types::Activity>& activities);

}  // namespace tether::cli
