#pragma once
// Personal bests per sport: the longest distance and time, the most elevation gain, for running
// the best average pace over activities of about 5 km, 10 km, half and full marathon distance,
// for cycling the highest average speed over 40 km or more. Of equal values the earlier
// activity holds the best.

#include <string>
#include <vector>

#include "internal/trends/rows.h"

namespace pacedeck::trends {

enum class BestKind {
  Distance,
  Time,
  Elevation,
  Pace5k,
  Pace10k,
  PaceHalf,
  PaceMarathon,
  Speed40k,
};

// An activity counts for a pace band when its distance lies within this share of the band's.
inline constexpr double kBandTolerance = 0.03;
inline constexpr double kRideSpeedMinimum = 40'000;  // metres

// The band's distance in metres; 0 for the kinds that are not bands.
double BandDistance(BestKind k);
bool IsRunning(std::string_view sport);
bool IsCycling(std::string_view sport);

struct Best {
  std::string sport;
  BestKind kind = BestKind::Distance;
  double value = 0;  // metres, seconds, metres, seconds per km, or km/h
  Row row;           // the activity that holds it
};

// Every sport's bests, sports ordered by their shown names, each sport's in BestKind order.
// Rows must be plausible (DropImplausible).
std::vector<Best> PersonalBests(const std::vector<Row>& rows);

// "longest ride", "most elevation gain on a run", "best average pace over a 5 km activity".
std::string BestTitle(const Best& b);
// "142.3 km", "5:12:03", "1234 m", "4:32/km", "32.1 km/h".
std::string BestValue(const Best& b);
// The JSON key of the kind, its unit in it: "longest_distance_km", "pace_5k_s_per_km".
std::string BestKey(BestKind k);
// The value in the key's unit.
double BestKeyValue(const Best& b);

// The bests of `after` held by activities that `before` did not have, for the status line
// after a sync. A first sync into an empty store finds none: everything would be a best.
std::vector<Best> NewBests(const std::vector<Row>& before, const std::vector<Row>& after);
// "New best: longest ride, 142.3 km" (several joined by "; "); empty without any.
std::string NewBestsText(const std::vector<Best>& bests);

}  // namespace pacedeck::trends
