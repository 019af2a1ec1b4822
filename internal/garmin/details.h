#pragma once
// An activity's series from the service's details answer: heart rate and elevation on the
// answer's own time axis.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tether/errors/errors.h"

namespace pacedeck::garmin {

// What the service is asked for: up to 2000 chart rows and no map track.
std::string DetailsPath(std::string_view activityID);

// The series kept per channel; longer ones are reduced to this many points.
inline constexpr size_t kMaxSeriesPoints = 1000;
// Rows read of one answer (twenty times what is asked for); the ones after are passed over.
inline constexpr size_t kMaxDetailRows = 40000;
// Cells read of one row; a row is a short list of channels.
inline constexpr size_t kMaxDetailColumns = 64;

// The channels of one details answer. With a time axis (Time not empty) every series that is
// not empty has one point per time, and a point a channel lacks is NaN; without one the series
// are the channels' values in row order. An empty series means the answer had no such channel
// (or no usable value in it).
struct ActivitySeries {
  std::vector<double> HeartRate;  // beats per minute
  std::vector<double> Elevation;  // metres
  std::vector<double> Time;       // seconds since the start
  std::vector<double> Distance;   // metres covered; empty without that channel
  size_t rowsPassedOver = 0;      // rows beyond kMaxDetailRows
};

// Reads a details answer without building it as a whole: the positional rows' "metrics"
// through the descriptors' "metricsIndex". A point's time is its "sumDuration", else its
// "directTimestamp" less the first row's; rows without either are left out. Null,
// non-numeric, non-finite and absurdly large cells are gaps. A well-formed answer without a
// channel gives an empty series; an answer of another shape (not an object, descriptors or rows
// missing, null or not lists, a row that is not an object or whose "metrics" is not a list, a
// descriptor without key or index, an index out of range) fails, so that the series stays
// unfetched. The time axis is reduced to at most `maxPoints` points by equal time buckets.
tether::Result<ActivitySeries> ParseActivityDetails(std::string_view answer,
                                                    size_t maxPoints = kMaxSeriesPoints,
                                                    size_t maxRows = kMaxDetailRows);

// At most `maxPoints` points: the first and the last as they are, the ones between averaged in
// equal buckets. Shorter series come back unchanged.
std::vector<double> ReduceSeries(std::vector<double> points, size_t maxPoints = kMaxSeriesPoints);

// Aligned series on the time axis `time`, reduced to at most `maxPoints` points: the span from
// the first time to the last is cut into `maxPoints` equal buckets, each bucket that holds
// points gives one, with the mean time and each channel's mean of the values it has (NaN when
// it has none). Shorter ones come back unchanged.
void ReduceByTime(std::vector<double>& time, std::vector<std::vector<double>*> channels,
                  size_t maxPoints = kMaxSeriesPoints);

}  // namespace pacedeck::garmin
