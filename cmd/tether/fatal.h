#pragma once
// The tool's fatal report: one line on standard error with the local date and time in front.

#include <ostream>
#include <string_view>

#include "tether/types/time.h"

namespace tether::cli {

inline constexpr int kFatalStatus = 1;

// Writes "YYYY/MM/DD HH:MM:SS <message>\n" (local time) and returns the
// exit status of a fatal failure.
int Fatal(std::ostream& err, std::string_view message);
// The same at the local time `now`.
int Fatal(std::ostream& err, std::string_view message, const types::Time& now);

}  // namespace tether::cli
