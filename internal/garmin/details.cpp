#include "internal/garmin/details.h"

#include <cmath>
#include <optional>

namespace pacedeck::garmin {

using tether::json::Value;

namespace {

constexpr std::string_view kHeartRateKey = "directHeartRate";
constexpr std::string_view kElevationKey = "directElevation";
// No heart rate or elevation in metres comes near this; a cell beyond it is a fault of the
// answer, and averaging such cells could overflow to infinity, which no file can hold.
constexpr double kMaxCell = 1e6;
// Rows are short lists of channels; an index past this is a fault, not a column.
constexpr double kMaxIndex = 1 << 20;

// The column of `key`: its first descriptor with a usable index.
std::optional<size_t> columnOf(const Value& descriptors, std::string_view key) {
  if (!descriptors.is_array()) return std::nullopt;
  for (const Value& d : descriptors) {
    if (!d.is_object()) continue;
    auto k = d.find("key");
    if (k == d.end() || !k->is_string() || k->get_ref<const std::string&>() != key) continue;
    auto i = d.find("metricsIndex");
    if (i == d.end() || !i->is_number()) continue;
    const double v = i->get<double>();
    if (!(v >= 0 && v < kMaxIndex) || v != std::floor(v)) continue;
    return static_cast<size_t>(v);
  }
  return std::nullopt;
}

std::vector<double> column(const Value& rows, std::optional<size_t> at) {
  std::vector<double> out;
  if (!at || !rows.is_array()) return out;
  out.reserve(rows.size());
  for (const Value& row : rows) {
    if (!row.is_object()) continue;
    auto m = row.find("metrics");
    if (m == row.end() || !m->is_array() || *at >= m->size()) continue;
    const Value& cell = (*m)[*at];
    if (!cell.is_number()) continue;
    const double v = cell.get<double>();
    if (!std::isfinite(v) || std::fabs(v) > kMaxCell) continue;
    out.push_back(v);
  }
  return out;
}

}  // namespace

std::string DetailsPath(std::string_view activityID) {
  std::string path = "/activity-service/activity/";
  path += activityID;
  path += "/details?maxChartSize=2000&maxPolylineSize=0";
  return path;
}

tether::Result<ActivitySeries> ParseActivityDetails(const Value& answer, size_t maxPoints) {
  if (!answer.is_object()) {
    return tether::Fail("activity details: expected an object, got " +
                        tether::json::TypeName(answer));
  }
  static const Value kNone;
  auto get = [&](const char* key) -> const Value& {
    auto it = answer.find(key);
    return it == answer.end() ? kNone : *it;
  };
  const Value& descriptors = get("metricDescriptors");
  const Value& rows = get("activityDetailMetrics");
  ActivitySeries s;
  s.HeartRate = ReduceSeries(column(rows, columnOf(descriptors, kHeartRateKey)), maxPoints);
  s.Elevation = ReduceSeries(column(rows, columnOf(descriptors, kElevationKey)), maxPoints);
  return s;
}

std::vector<double> ReduceSeries(std::vector<double> points, size_t maxPoints) {
  const size_t n = points.size();
  if (n <= maxPoints) return points;
  if (maxPoints <= 2) {
    std::vector<double> ends;
    if (maxPoints >= 1) ends.push_back(points.front());
    if (maxPoints == 2) ends.push_back(points.back());
    return ends;
  }
  // The inner n-2 points fall into maxPoints-2 buckets of equal size (to one point); each
  // bucket holds at least one point since n > maxPoints.
  const size_t inner = n - 2;
  const size_t buckets = maxPoints - 2;
  std::vector<double> out;
  out.reserve(maxPoints);
  out.push_back(points.front());
  for (size_t b = 0; b < buckets; ++b) {
    const size_t lo = 1 + b * inner / buckets;
    const size_t hi = 1 + (b + 1) * inner / buckets;
    double sum = 0;
    for (size_t i = lo; i < hi; ++i) sum += points[i];
    out.push_back(sum / static_cast<double>(hi - lo));
  }
  out.push_back(points.back());
  return out;
}

}  // namespace pacedeck::garmin
