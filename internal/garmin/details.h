#pragma once
// An activity's heart-rate and elevation series from the service's details answer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tether/errors/errors.h"
#include "tether/utils/json.h"

namespace pacedeck::garmin {

// What the service is asked for: up to 2000 chart rows and no map track.
std::string DetailsPath(std::string_view activityID);

// The series kept per channel; longer ones are reduced to this many points.
inline constexpr size_t kMaxSeriesPoints = 1000;

// The channels of one details answer. An empty series means the answer had no such channel
// (or no usable value in it).
struct ActivitySeries {
  std::vector<double> HeartRate;  // beats per minute, in row order
  std::vector<double> Elevation;  // metres, in row order
};

// Reads the positional rows of a details answer: each row's "metrics" through the descriptors'
// "metricsIndex". Null, non-numeric, non-finite and absurdly large cells are skipped, as are
// rows that are not objects and cells past a row's end; a missing descriptor or a missing row
// list gives an empty series. Only an answer that is not an object fails. Each series is
// reduced to at most `maxPoints`.
tether::Result<ActivitySeries> ParseActivityDetails(const tether::json::Value& answer,
                                                    size_t maxPoints = kMaxSeriesPoints);

// At most `maxPoints` points: the first and the last as they are, the ones between averaged in
// equal buckets. Shorter series come back unchanged.
std::vector<double> ReduceSeries(std::vector<double> points, size_t maxPoints = kMaxSeriesPoints);

}  // namespace pacedeck::garmin
