/*
 * Turns an activity and the stored ones into the two messages of an AI request, and those into its
 * JSON body. BuildPrompt writes the session's figures as bullet lines, then lets helpers append
 * heart-rate zones and drift, the elevation range and totals per sport for the last 28 days to the
 * same text. Many figures are left out when missing, zero or not finite, so that the model does
 * not judge them as measurements. RequestBody wraps the result and asks for a streamed answer.
 */
#include "internal/analysis/prompt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <vector>

#include "internal/analysis/limits.h"
#include "internal/analysis/text.h"
#include "tether/types/figures.h"

namespace pacedeck::analysis {
namespace {

namespace types = tether::types;
using models::Activity;

constexpr int kContextDays = 28;
// Lower bounds of zones 2 to 5 as fractions of the maximum heart rate.
constexpr double kZoneBounds[] = {0.6, 0.7, 0.8, 0.9};
constexpr size_t kMaxName = 120;

constexpr const char* kSystem =
    "You are an experienced endurance coach reading the record of one training session of an "
    "athlete you coach. Judge the session from the figures given: its effort and intensity, "
    "pacing, heart-rate response, and how it fits the last four weeks of training. Answer in "
    "English, in metric units, with three to five sections, each a heading line starting with "
    "\"## \" followed by two to four bullet lines starting with \"- \". Start with the first "
    "heading: no preamble, no closing remarks, no tables, no other formatting. End with a "
    "section of concrete recommendations for the next sessions.";

bool finite(double v) { return std::isfinite(v); }

// Newlines become spaces so that a name or description cannot start a line of its own in the
// prompt's list; the length is limited last.
std::string oneLine(std::string_view s) {
  std::string out = CleanText(s);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return Shorten(out, kMaxName);
}

double mean(std::span<const double> v) {
  if (v.empty()) return 0;
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// With positive set, zeros and negatives go too, as a heart rate of 0 is no reading. Elevation
// keeps them, since a route can lie at or below sea level.
std::vector<double> usable(const std::optional<std::vector<double>>& s, bool positive) {
  std::vector<double> out;
  if (!s) return out;
  for (double v : *s) {
    if (finite(v) && (!positive || v > 0)) out.push_back(v);
  }
  return out;
}

void heartRateSeries(std::string& out, const Activity& a, std::span<const Activity> store) {
  const std::vector<double> hr = usable(a.Metrics.HeartRateData, true);
  if (hr.empty()) return;
  double maxHR = static_cast<double>(a.Metrics.MaxHeartRate);
  for (const Activity& o : store)
    maxHR = std::max(maxHR, static_cast<double>(o.Metrics.MaxHeartRate));
  // Includes the samples themselves, so that no reading lies above the maximum and zone 5 has a
  // true upper end.
  maxHR = std::max(maxHR, *std::max_element(hr.begin(), hr.end()));
  if (maxHR > 0) {
    size_t counts[5] = {};
    for (double v : hr) {
      // Counts the lower bounds the sample reaches. With a maximum of 200 they are 120, 140, 160
      // and 180: a sample of 150 reaches two, so z is 2 and it counts for zone 3. The limit of 4
      // puts everything from 180 up into zone 5.
      size_t z = 0;
      while (z < 4 && v >= kZoneBounds[z] * maxHR) ++z;
      ++counts[z];
    }
    out += fmt::format(
        "\nHeart-rate zones ({} samples, zones of the highest maximum heart rate on record, "
        "{:.0f} bpm)\n",
        hr.size(), maxHR);
    for (size_t z = 0; z < 5; ++z) {
      const double lo = z == 0 ? 0 : kZoneBounds[z - 1] * maxHR;
      const double hi = z == 4 ? maxHR : kZoneBounds[z] * maxHR;
      const double share = 100.0 * static_cast<double>(counts[z]) / static_cast<double>(hr.size());
      if (z == 0) {
        out += fmt::format("- Zone 1 (below {:.0f} bpm): {:.0f}%\n", hi, share);
      } else {
        out += fmt::format("- Zone {} ({:.0f}-{:.0f} bpm): {:.0f}%\n", z + 1, lo, hi, share);
      }
    }
  }
  if (hr.size() >= 2) {
    // With an odd count the middle sample falls into the second half: 5 samples split into 2 and
    // 3. Averages of 140 and 147 give a drift of +5.0%.
    const size_t half = hr.size() / 2;
    const double first = mean(std::span(hr).first(half));
    const double second = mean(std::span(hr).subspan(half));
    out += fmt::format(
        "- Heart-rate drift: {:.0f} bpm average in the first half, {:.0f} bpm in the second "
        "({:+.1f}%)\n",
        first, second, first > 0 ? 100.0 * (second - first) / first : 0.0);
  }
}

void elevationSeries(std::string& out, const Activity& a) {
  const std::vector<double> el = usable(a.Metrics.ElevationData, false);
  if (el.empty()) return;
  const auto [lo, hi] = std::minmax_element(el.begin(), el.end());
  out += fmt::format("- Elevation range: {:.0f} m to {:.0f} m ({} samples)\n", *lo, *hi, el.size());
}

void context(std::string& out, const Activity& a, std::span<const Activity> store) {
  // Days as the athlete lived them: in the session's own zone.
  const types::Time end = models::LocalStart(a);
  const types::Time start = end.Add(-kContextDays * 24 * types::kHour);
  struct Totals {
    int sessions = 0;
    types::Duration time = 0;
    double metres = 0;
  };
  std::map<std::string, Totals> bySport;
  std::vector<const Activity*> all;
  bool stored = false;
  for (const Activity& o : store) {
    all.push_back(&o);
    // Notes whether the store already holds this session, so that it is added below only when
    // absent and not counted twice. Without an ID no match is possible, and it is added.
    stored = stored || (!a.ID.empty() && o.ID == a.ID);
  }
  if (!stored) all.push_back(&a);
  for (const Activity* p : all) {
    const Activity& o = *p;
    // Both ends of the window count. Sessions after end are left out, so the totals for an older
    // session look back from its own date.
    if (o.Date.Sub(start) < 0 || end.Sub(o.Date) < 0) continue;
    // The map sorts by this key, so the sports come out in the same order whatever the order of
    // the store.
    Totals& t = bySport[o.Type.empty() ? std::string("other") : oneLine(o.Type)];
    ++t.sessions;
    // A session without a usable duration or distance still counts as one; it just adds nothing to
    // that sum.
    if (o.Duration > 0) t.time += o.Duration;
    if (finite(o.Distance) && o.Distance > 0) t.metres += o.Distance;
  }
  out += fmt::format("\nThe last {} days ({} to {}, this session included)\n", kContextDays,
                     types::DayText(start), types::DayText(end));
  if (bySport.empty()) {
    out += "- no sessions on record\n";
    return;
  }
  for (const auto& [sport, t] : bySport) {
    out += fmt::format("- {}: {} session{}, {}, {:.1f} km\n", sport, t.sessions,
                       t.sessions == 1 ? "" : "s", types::DurationText(t.time), t.metres / 1000);
  }
}

}  // namespace

std::string SportPace(const Activity& a) {
  // The figure the list and the detail screen show, so that the answer speaks of the same one.
  std::string figure = a.FormattedEffort();
  // rfind from position 0 tests only the start of the string. A figure beginning with "--" counts
  // as none, and BuildPrompt leaves its line out on an empty result.
  if (figure.rfind("--", 0) == 0) return {};
  return figure;
}

Prompt BuildPrompt(const Activity& a, std::span<const Activity> store) {
  const models::ActivityMetrics& m = a.Metrics;
  std::string u = "Analyse this training session.\n\nSession\n";
  u += fmt::format("- Sport: {}\n",
                   a.Type.empty() ? std::string("unknown") : oneLine(models::SportName(a.Type)));
  u += fmt::format("- Date: {}\n", types::DayTimeText(models::LocalStart(a)));
  if (!a.Name.empty()) u += fmt::format("- Name: {}\n", oneLine(a.Name));
  if (!a.Description.empty()) u += fmt::format("- Description: {}\n", oneLine(a.Description));
  if (a.Duration > 0) {
    u += fmt::format("- Duration: {}\n", a.FormattedDuration());
  }
  if (finite(a.Distance) && a.Distance > 0) {
    u += fmt::format("- Distance: {:.2f} km\n", a.Distance / 1000);
  }
  if (const std::string pace = SportPace(a); !pace.empty()) {
    u += fmt::format(
        "- {}: {}\n",
        models::EffortOf(a.Type) == models::Effort::Speed ? "Average speed" : "Average pace", pace);
  }
  if (m.AvgHeartRate > 0 || m.MaxHeartRate > 0) {
    u += fmt::format("- Heart rate: average {} bpm, maximum {} bpm\n", m.AvgHeartRate,
                     m.MaxHeartRate);
  }
  if (a.Calories > 0) u += fmt::format("- Calories: {} kcal\n", a.Calories);
  // Falls back on the activity's own figure when the metrics give none; a NaN fails the comparison
  // and falls back too.
  const double gain = m.ElevationGain > 0 ? m.ElevationGain : a.Elevation;
  if (finite(gain) && gain > 0) u += fmt::format("- Elevation gain: {:.0f} m\n", gain);
  if (finite(m.TrainingStress) && m.TrainingStress > 0) {
    u += fmt::format("- Training stress score: {:.1f}\n", m.TrainingStress);
  }
  if (a.MovingDuration && *a.MovingDuration > 0) {
    u += fmt::format("- Moving time: {}\n", types::DurationText(*a.MovingDuration));
  }
  // One of the two is enough for the line; the other then reads "not given" and not as a false
  // zero.
  if (m.AerobicTrainingEffect || m.AnaerobicTrainingEffect) {
    auto effect = [](const std::optional<double>& v) {
      return v ? fmt::format("{:.1f}", *v) : std::string("not given");
    };
    u += fmt::format("- Training effect: aerobic {}, anaerobic {}\n",
                     effect(m.AerobicTrainingEffect), effect(m.AnaerobicTrainingEffect));
  }
  if (m.TrainingLoad) u += fmt::format("- Training load: {:.0f}\n", *m.TrainingLoad);
  heartRateSeries(u, a, store);
  std::string elevation;
  elevationSeries(elevation, a);
  u += elevation;
  context(u, a, store);
  return Prompt{kSystem, u};
}

std::string RequestBody(const std::string& model, const Prompt& prompt) {
  nlohmann::json body = {
      {"model", model},
      {"messages", nlohmann::json::array({{{"role", "system"}, {"content", prompt.System}},
                                          {{"role", "user"}, {"content", prompt.User}}})},
      {"stream", true},
      {"reasoning", {{"exclude", true}}},
      {"max_tokens", kMaxTokens},
  };
  // The replace handler puts a substitute character for invalid UTF-8, where the default would
  // throw; -1 keeps the JSON on one line.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pacedeck::analysis
