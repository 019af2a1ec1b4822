/*
 * Finds each sport's best activities in one pass over the rows and words them for people and for
 * JSON. For each row and kind, PersonalBests asks valueFor whether the row counts and better
 * whether it beats the holder so far. NewBests runs that over the rows after a sync and keeps the
 * bests whose activity id was not there before. NewBestsText joins the title and value of each
 * into one line.
 */
#include "internal/trends/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "internal/trends/volume.h"

namespace pacedeck::trends {
namespace {

// A kind's position here is its slot in the arrays of Held, and the order in which a sport's bests
// come out.
constexpr BestKind kKinds[] = {BestKind::Distance,     BestKind::Time,    BestKind::Elevation,
                               BestKind::Pace5k,       BestKind::Pace10k, BestKind::PaceHalf,
                               BestKind::PaceMarathon, BestKind::Speed40k};

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Bands are the kinds measured as pace, so this also tells better when the lower value wins.
bool isBand(BestKind k) { return BandDistance(k) > 0; }

// The row's value for `k`, or nullopt when the row does not count for it (`running` and
// `cycling` tell its sport). Larger is better except for pace.
std::optional<double> valueFor(BestKind k, const Row& r, bool running, bool cycling) {
  switch (k) {
    case BestKind::Distance:
      if (r.distance > 0) return r.distance;
      return std::nullopt;
    case BestKind::Time:
      if (r.duration > 0) return r.duration;
      return std::nullopt;
    case BestKind::Elevation:
      if (r.elevation > 0) return r.elevation;
      return std::nullopt;
    case BestKind::Speed40k:
      // The negated test turns away NaN as well as zero before the division.
      if (!cycling || r.distance < kRideSpeedMinimum || !(r.duration > 0)) return std::nullopt;
      // Metres per second to km/h: 40,000 m in 3600 s gives 40.
      return r.distance / r.duration * 3.6;
    case BestKind::Pace5k:
    case BestKind::Pace10k:
    case BestKind::PaceHalf:
    case BestKind::PaceMarathon: {
      const double band = BandDistance(k);
      if (!running || !(r.duration > 0)) return std::nullopt;
      // Both edges count: the 5 km band takes 4850 to 5150 m.
      if (std::abs(r.distance - band) > band * kBandTolerance) return std::nullopt;
      // Pace over the distance really covered, not the band's: 5.1 km in 1500 s is about 294 s/km,
      // not 300.
      return r.duration / (r.distance / 1000);
    }
  }
  return std::nullopt;
}

bool better(BestKind k, double value, const Row& r, double heldValue, const Row& holder) {
  const bool lowerWins = isBand(k);
  if (value != heldValue) return lowerWins ? value < heldValue : value > heldValue;
  // A tie: the earlier activity keeps it.
  return r.start < holder.start;
}

// Parts of the key are enough, so "trail_running" is a run. A sport that matches none gets its
// shown name in lower case, as in "paragliding activity".
std::string noun(std::string_view sport) {
  if (IsRunning(sport)) return "run";
  if (IsCycling(sport)) return "ride";
  if (contains(sport, "swim")) return "swim";
  if (contains(sport, "walk")) return "walk";
  if (contains(sport, "hik")) return "hike";
  std::string name = SportName(sport);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name + " activity";
}

std::string clock(double seconds) {
  // Rounding comes before the split into minutes and seconds, so 59.6 s reads "1:00" and not
  // "0:60".
  const auto s = static_cast<int64_t>(std::llround(seconds));
  if (s >= 3600) return fmt::format("{}:{:02d}:{:02d}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02d}", s / 60, s % 60);
}

}  // namespace

double BandDistance(BestKind k) {
  switch (k) {
    case BestKind::Pace5k:
      return 5000;
    case BestKind::Pace10k:
      return 10000;
    case BestKind::PaceHalf:
      return 21097.5;
    case BestKind::PaceMarathon:
      return 42195;
    default:
      return 0;
  }
}

bool IsRunning(std::string_view sport) { return contains(sport, "run"); }

// Goes by the kind of effort the models give the sport, not by a word in its key, so "road_biking"
// can count.
bool IsCycling(std::string_view sport) { return models::EffortOf(sport) == models::Effort::Speed; }

std::vector<Best> PersonalBests(const std::vector<Row>& rows) {
  // Per sport, per kind: the holder so far and its value; copied out at the end.
  struct Held {
    bool running = false, cycling = false;
    // Points into `rows`, which stays unchanged during the call; a null pointer means no holder
    // yet.
    const Row* row[std::size(kKinds)] = {};
    double value[std::size(kKinds)] = {};
  };
  // The keys are views of the rows' own sport strings, so no key is copied per row.
  std::unordered_map<std::string_view, Held> held;
  for (const Row& r : rows) {
    auto [it, added] = held.try_emplace(r.sport);
    Held& sport = it->second;
    if (added) {
      sport.running = IsRunning(r.sport);
      sport.cycling = IsCycling(r.sport);
    }
    for (size_t i = 0; i < std::size(kKinds); ++i) {
      const BestKind k = kKinds[i];
      const auto value = valueFor(k, r, sport.running, sport.cycling);
      if (!value) continue;
      if (sport.row[i] == nullptr || better(k, *value, r, sport.value[i], *sport.row[i])) {
        sport.row[i] = &r;
        sport.value[i] = *value;
      }
    }
  }
  // The hash map has no useful order, so the sports are sorted by shown name, then by key where
  // two names are equal.
  std::vector<std::pair<std::string, std::string_view>> order;  // shown name, key
  for (const auto& [key, h] : held) order.emplace_back(SportName(key), key);
  std::sort(order.begin(), order.end());
  std::vector<Best> out;
  for (const auto& [name, key] : order) {
    const Held& h = held[key];
    for (size_t i = 0; i < std::size(kKinds); ++i) {
      if (h.row[i] != nullptr)
        out.push_back(Best{std::string(key), kKinds[i], h.value[i], *h.row[i]});
    }
  }
  return out;
}

std::string BestTitle(const Best& b) {
  const std::string n = noun(b.sport);
  switch (b.kind) {
    case BestKind::Distance:
      return "longest " + n;
    case BestKind::Time:
      return "longest " + n + " by time";
    case BestKind::Elevation:
      return "most elevation gain on a " + n;
    case BestKind::Pace5k:
      return "best average pace over a 5 km activity";
    case BestKind::Pace10k:
      return "best average pace over a 10 km activity";
    case BestKind::PaceHalf:
      return "best average pace over a half marathon activity";
    case BestKind::PaceMarathon:
      return "best average pace over a marathon activity";
    case BestKind::Speed40k:
      return "highest average speed over 40 km or more";
  }
  return {};
}

std::string BestValue(const Best& b) {
  switch (b.kind) {
    case BestKind::Distance:
      return fmt::format("{:.1f} km", b.value / 1000);
    case BestKind::Time:
      return clock(b.value);
    case BestKind::Elevation:
      return fmt::format("{:.0f} m", b.value);
    case BestKind::Speed40k:
      return fmt::format("{:.1f} km/h", b.value);
    // The pace bands, held in seconds per km: 264 becomes "4:24/km".
    default:
      return clock(b.value) + "/km";
  }
}

std::string BestKey(BestKind k) {
  switch (k) {
    case BestKind::Distance:
      return "longest_distance_km";
    case BestKind::Time:
      return "longest_time_s";
    case BestKind::Elevation:
      return "most_elevation_gain_m";
    case BestKind::Pace5k:
      return "pace_5k_s_per_km";
    case BestKind::Pace10k:
      return "pace_10k_s_per_km";
    case BestKind::PaceHalf:
      return "pace_half_marathon_s_per_km";
    case BestKind::PaceMarathon:
      return "pace_marathon_s_per_km";
    case BestKind::Speed40k:
      return "speed_40k_km_per_h";
  }
  return {};
}

double BestKeyValue(const Best& b) {
  // Distance is the one kind whose key has another unit than the value: 142,300 m goes out as
  // 142.3.
  return b.kind == BestKind::Distance ? b.value / 1000 : b.value;
}

std::vector<Best> NewBests(const std::vector<Row>& before, const std::vector<Row>& after) {
  if (before.empty()) return {};
  std::set<std::string_view> known;
  for (const Row& r : before) known.insert(r.id);
  std::vector<Best> out;
  // The loop keeps the returned vector alive, so its elements can be moved out.
  for (Best& b : PersonalBests(after)) {
    if (known.count(b.row.id) == 0) out.push_back(std::move(b));
  }
  return out;
}

std::string NewBestsText(const std::vector<Best>& bests) {
  std::string out;
  for (const Best& b : bests) {
    out += out.empty() ? "New best: " : "; ";
    out += BestTitle(b) + ", " + BestValue(b);
  }
  return out;
}

}  // namespace pacedeck::trends
