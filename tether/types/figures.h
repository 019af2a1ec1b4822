#pragma once
// The text of the figures both programs show about an activity: durations, paces, speeds and
// days. Every screen, the analysis prompt and the tether tool take them from here, so that
// one activity reads the same everywhere. One rounding rule: clock figures (durations, paces)
// are cut to whole seconds, never rounded up; a speed is rounded to its one decimal.

#include <string>
#include <string_view>

#include "tether/types/time.h"

namespace tether::types {

// "1:02:05", or "05:30" under one hour; each part cut toward zero.
std::string DurationText(Duration d);
// The same for a count of seconds; the fraction is dropped and spans beyond what a Duration
// holds are held at the longest one.
std::string DurationText(double seconds);
// Minutes and seconds per unit, minutes not padded: PaceText(330.9, "/km") is "5:30/km".
// "--:--" without a pace (zero, negative, NaN); absurd paces saturate.
std::string PaceText(double secondsPerUnit, std::string_view unit);
// "24.3 km/h"; "-- km/h" without a speed.
std::string SpeedText(double kmh);
// "2024-05-01", in the time's own zone.
std::string DayText(const Time& t);
// "2024-05-01 06:30", in the time's own zone.
std::string DayTimeText(const Time& t);

}  // namespace tether::types
