/*
 * Turns the JSON of an activity's details answer into aligned series of bounded length. A
 * streaming handler checks the shape as events arrive and keeps just the descriptors and a flat
 * list of row cells. Only after the whole scan are columns looked up, because descriptors may come
 * after the rows they describe. The rows are then read through those columns, on a time axis when
 * the answer has one, and the result is averaged down. Missing values travel as NaN, so code that
 * compares or sums cells has to allow for it.
 */
#include "internal/garmin/details.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "tether/utils/json.h"

namespace pacedeck::garmin {

namespace {

constexpr std::string_view kHeartRateKey = "directHeartRate";
constexpr std::string_view kElevationKey = "directElevation";
constexpr std::string_view kDurationKey = "sumDuration";
constexpr std::string_view kTimestampKey = "directTimestamp";
constexpr std::string_view kDistanceKey = "sumDistance";
// No heart rate, elevation or distance in metres comes near this; a cell beyond it is a fault
// of the answer, and averaging such cells could overflow to infinity, which no file can hold.
constexpr double kMaxCell = 1e9;
// Rows are short lists of channels; an index past this is a fault, not a column.
constexpr double kMaxIndex = 1 << 20;
// NaN compares false with everything, itself included, so gaps are found with isnan or with
// conditions written so that NaN fails them.
const double kGap = std::numeric_limits<double>::quiet_NaN();

// Both fields may stay unset, because the scan accepts an incomplete descriptor and the parser
// decides afterwards. The index stays a double so that -1, 0.5 or 1e300 can be rejected before it
// becomes a size.
struct Descriptor {
  std::optional<std::string> key;
  std::optional<double> index;
};

// The events of one answer gathered into its descriptors and the cells of its rows. Only what
// the channels need is kept: the rows' cells in one flat list, at most kMaxDetailColumns each.
class DetailsReader final : public tether::json::Handler {
 public:
  explicit DetailsReader(size_t maxRows) : maxRows_(maxRows) {}

  // Null is passed on as a number that is NaN: a gap in a cell, and ignored by the isnan checks
  // for measurementCount and metricsIndex.
  bool Null() override { return scalar(kGap, true); }
  bool Bool(bool) override { return scalar(kGap, false); }
  // The conversion to double is exact up to 2^53, about 9e15, which leaves ample room for
  // millisecond timestamps near 1.8e12.
  bool Int(int64_t v) override { return scalar(static_cast<double>(v), true); }
  bool Uint(uint64_t v) override { return scalar(static_cast<double>(v), true); }
  bool Double(double v) override { return scalar(v, true); }
  // Only a string directly inside a descriptor can be its key. In "unit": {"key": "bpm"} the inner
  // object is being skipped, so "bpm" does not replace the channel's name.
  bool String(std::string_view s) override {
    if (skip_ == 0 && !stack_.empty() && role() == Role::Descriptor && key_ == "key")
      descriptors.back().key = std::string(s);
    return scalar(kGap, false);
  }
  // Keys inside a skipped value are ignored, so key_ keeps naming the member being read at the
  // level the reader follows.
  bool Key(std::string_view k) override {
    if (skip_ == 0) key_.assign(k);
    return true;
  }
  bool BeginObject() override { return open(true); }
  bool BeginArray() override { return open(false); }
  bool EndObject() override { return close(); }
  bool EndArray() override { return close(); }

  std::optional<std::string> fault;  // why the answer is not of the expected shape
  bool sawDescriptors = false, sawRows = false;
  std::optional<double> measurementCount;
  std::vector<Descriptor> descriptors;
  std::vector<double> cells;        // the kept rows' cells, one after another
  // With the default limits the offsets stay below 40000 * 64 = 2,560,000, well within 32 bits.
  std::vector<uint32_t> rowStarts;  // where each kept row's cells begin
  // Counts cells past kMaxDetailColumns and rows past maxRows_ too, so an index is checked against
  // the answer's real width, not the kept part.
  size_t widest = 0;                // the most cells a row had
  size_t passedOver = 0;

 private:
  // The container being read. A role is pushed only for containers whose content matters; the
  // others are counted in skip_ and leave the stack alone.
  enum class Role { Top, Descriptors, Descriptor, Rows, Row, Cells };

  Role role() const { return stack_.back(); }

  bool fail(std::string why) {
    fault = std::move(why);
    return false;
  }

  bool open(bool object) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (stack_.empty()) {
      if (!object) return fail("expected an object, got array");
      stack_.push_back(Role::Top);
      return true;
    }
    switch (role()) {
      case Role::Top:
        if (key_ == "metricDescriptors") {
          if (object) return fail("metricDescriptors is an object, not a list");
          sawDescriptors = true;
          stack_.push_back(Role::Descriptors);
          return true;
        }
        if (key_ == "activityDetailMetrics") {
          if (object) return fail("activityDetailMetrics is an object, not a list");
          sawRows = true;
          stack_.push_back(Role::Rows);
          return true;
        }
        break;
      case Role::Descriptors:
        if (!object) return fail("a metric descriptor is a list, not an object");
        descriptors.emplace_back();
        stack_.push_back(Role::Descriptor);
        key_.clear();
        return true;
      case Role::Rows:
        if (!object) return fail("a row of activityDetailMetrics is a list, not an object");
        stack_.push_back(Role::Row);
        key_.clear();
        return true;
      case Role::Row:
        if (key_ == "metrics") {
          if (object) return fail("a row's metrics is an object, not a list");
          // A row is counted when its "metrics" list opens, so a row object without one, such as
          // {}, takes no entry in rowStarts and uses up none of maxRows_.
          inRow_ = 0;
          keepRow_ = rowStarts.size() < maxRows_;
          if (keepRow_) {
            rowStarts.push_back(static_cast<uint32_t>(cells.size()));
          } else {
            ++passedOver;
          }
          stack_.push_back(Role::Cells);
          return true;
        }
        break;
      case Role::Cells:
        // A cell that is a list or an object is no value: a gap.
        cell(kGap);
        break;
      case Role::Descriptor:
        break;
    }
    // Starts at 1 for the container just opened. Inner openings add to it and closings take away,
    // so at 0 reading goes on in the same role as before.
    skip_ = 1;
    return true;
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    // Must come before the pop, while role() still names the cell list that is ending.
    if (role() == Role::Cells && inRow_ > widest) widest = inRow_;
    stack_.pop_back();
    return true;
  }

  // The count rises even when the cell is not stored: a kept row of 70 cells stores 64 and reports
  // a width of 70.
  void cell(double v) {
    if (keepRow_ && inRow_ < kMaxDetailColumns) cells.push_back(v);
    ++inRow_;
  }

  bool scalar(double v, bool number) {
    if (skip_ > 0) return true;
    if (stack_.empty()) return fail("expected an object");
    switch (role()) {
      case Role::Top:
        // Null arrives here as well, so "metricDescriptors": null fails instead of passing for an
        // empty list.
        if (key_ == "metricDescriptors" || key_ == "activityDetailMetrics")
          return fail(key_ + " is not a list");
        if (key_ == "measurementCount" && number && !std::isnan(v)) measurementCount = v;
        return true;
      case Role::Descriptors:
        return fail("a metric descriptor is not an object");
      case Role::Descriptor:
        // A text index such as "0" leaves the field unset, which later fails the answer if the
        // descriptor names a wanted channel.
        if (key_ == "metricsIndex" && number && !std::isnan(v)) descriptors.back().index = v;
        return true;
      case Role::Rows:
        return fail("a row of activityDetailMetrics is not an object");
      case Role::Row:
        if (key_ == "metrics") return fail("a row's metrics is not a list");
        return true;
      case Role::Cells:
        cell(number && std::isfinite(v) ? v : kGap);
        return true;
    }
    return true;
  }

  size_t maxRows_;
  std::vector<Role> stack_;
  std::string key_;
  int skip_ = 0;  // depth inside a value nobody reads
  size_t inRow_ = 0;
  bool keepRow_ = false;
};

// The cell of row `r` at `column`, or a gap.
double rawCellAt(const DetailsReader& d, size_t r, std::optional<size_t> column) {
  if (!column || *column >= kMaxDetailColumns) return kGap;
  const size_t begin = d.rowStarts[r];
  // A row ends where the next begins, the last one at the end of the list. With rows of 3 and 1
  // cells the starts are 0 and 3; column 2 of the second row would be cell 5, past its end 4, and
  // so reads as a gap instead of another row's value.
  const size_t end = r + 1 < d.rowStarts.size() ? d.rowStarts[r + 1] : d.cells.size();
  return begin + *column < end ? d.cells[begin + *column] : kGap;
}

// A measured value: a gap beyond what any measure reaches.
double cellAt(const DetailsReader& d, size_t r, std::optional<size_t> column) {
  const double v = rawCellAt(d, r, column);
  // NaN fails the comparison and comes back as a gap too.
  return std::fabs(v) <= kMaxCell ? v : kGap;
}

bool allGaps(const std::vector<double>& s) {
  for (double v : s) {
    if (!std::isnan(v)) return false;
  }
  return true;
}

}  // namespace

std::string DetailsPath(std::string_view activityID) {
  std::string path = "/activity-service/activity/";
  path += activityID;
  path += "/details?maxChartSize=2000&maxPolylineSize=0";
  return path;
}

tether::Result<ActivitySeries> ParseActivityDetails(std::string_view answer, size_t maxPoints,
                                                    size_t maxRows) {
  DetailsReader d(maxRows);
  // The reader sets a fault when the shape is wrong. Without one the scan ended for another
  // reason, such as an answer cut short, and the code below only chooses the wording of the error.
  if (!tether::json::ScanFirst(answer, d)) {
    if (d.fault) return tether::Fail("activity details: " + *d.fault);
    auto parsed = tether::json::ParseFirst(answer.substr(0, 4096));
    if (parsed && !parsed->is_object())
      return tether::Fail("activity details: expected an object, got " +
                          tether::json::TypeName(*parsed));
    return tether::Fail("activity details: not a JSON document");
  }
  // An absent list is an error while an empty one is not, which the collected vectors alone could
  // not tell apart.
  if (!d.sawDescriptors) return tether::Fail("activity details: no metricDescriptors list");
  if (!d.sawRows) return tether::Fail("activity details: no activityDetailMetrics list");

  // Each channel's column, checked against what the answer itself says of its width.
  auto columnOf = [&](std::string_view key) -> tether::Result<std::optional<size_t>> {
    // There are three results: a column, an empty optional when no descriptor has the key, or an
    // error. The first descriptor with the key decides; later duplicates are not looked at.
    for (const Descriptor& desc : d.descriptors) {
      if (!desc.key || *desc.key != key) continue;
      if (!desc.index) return tether::Fail(fmt::format("descriptor {} has no metricsIndex", key));
      const double v = *desc.index;
      // All of this has to hold before the cast, since converting a negative or huge double to
      // size_t is undefined. The width test is left out when no row was kept, because there is
      // then no width to compare with.
      const bool inRange = v >= 0 && v < kMaxIndex && v == std::floor(v) &&
                           (!d.measurementCount || v < *d.measurementCount) &&
                           (d.rowStarts.empty() || v < static_cast<double>(d.widest));
      if (!inRange) {
        return tether::Fail(fmt::format("metricsIndex {} of {} is out of range", v, key));
      }
      return std::optional<size_t>(static_cast<size_t>(v));
    }
    return std::optional<size_t>();
  };
  // Every descriptor needs a key, also those of channels not used here, whereas the index is
  // checked only for the five wanted ones.
  for (const Descriptor& desc : d.descriptors) {
    if (!desc.key) return tether::Fail("activity details: a metric descriptor has no key");
  }
  std::optional<size_t> col[5];
  const std::string_view keys[5] = {kHeartRateKey, kElevationKey, kDurationKey, kTimestampKey,
                                    kDistanceKey};
  for (int k = 0; k < 5; ++k) {
    auto c = columnOf(keys[k]);
    if (!c) return tether::Fail("activity details: " + c.error().Text());
    col[k] = *c;
  }
  // These names depend on the order of keys above; the two must change together.
  const auto &hr = col[0], &elevation = col[1], &duration = col[2], &stamp = col[3],
             &distance = col[4];

  ActivitySeries s;
  s.rowsPassedOver = d.passedOver;
  const size_t rows = d.rowStarts.size();
  // Gaps are dropped here, so the two series may differ in length and do not line up by index.
  // That also lets ReduceSeries average without looking for NaN. Distance is not filled in this
  // case.
  if (!duration && !stamp) {
    // No time axis: each channel's values in row order, as older files hold them.
    for (size_t r = 0; r < rows; ++r) {
      if (double v = cellAt(d, r, hr); !std::isnan(v)) s.HeartRate.push_back(v);
      if (double v = cellAt(d, r, elevation); !std::isnan(v)) s.Elevation.push_back(v);
    }
    s.HeartRate = ReduceSeries(std::move(s.HeartRate), maxPoints);
    s.Elevation = ReduceSeries(std::move(s.Elevation), maxPoints);
    return s;
  }
  // The timestamp that stands for second 0. A row with both values sets it to ms - t * 1000, so a
  // later row without duration fits the same axis: 0 s at 5000 ms puts a stamp of 20000 ms at 15
  // s.
  std::optional<double> firstStamp;
  for (size_t r = 0; r < rows; ++r) {
    // Timestamps are milliseconds since 1970: far beyond any measure, so read raw.
    double t = cellAt(d, r, duration);
    if (std::isnan(t)) {
      const double ms = rawCellAt(d, r, stamp);
      if (std::isnan(ms)) continue;
      if (!firstStamp) firstStamp = ms;
      t = (ms - *firstStamp) / 1000;
      if (!(std::fabs(t) <= kMaxCell)) continue;
    } else if (!firstStamp) {
      if (double ms = rawCellAt(d, r, stamp); !std::isnan(ms)) firstStamp = ms - t * 1000;
    }
    // From here each channel with a column gets exactly one value, gap or not. Rows without a time
    // were left before any push, which keeps all series the same length as Time.
    s.Time.push_back(t);
    if (hr) s.HeartRate.push_back(cellAt(d, r, hr));
    if (elevation) s.Elevation.push_back(cellAt(d, r, elevation));
    if (distance) s.Distance.push_back(cellAt(d, r, distance));
  }
  ReduceByTime(s.Time, {&s.HeartRate, &s.Elevation, &s.Distance}, maxPoints);
  for (auto* channel : {&s.HeartRate, &s.Elevation, &s.Distance}) {
    if (allGaps(*channel)) channel->clear();
  }
  return s;
}

std::vector<double> ReduceSeries(std::vector<double> points, size_t maxPoints) {
  const size_t n = points.size();
  if (n <= maxPoints) return points;
  // Without this, maxPoints - 2 would be zero or wrap around. Since n is larger than maxPoints
  // there is at least one point, so front and back exist when they are read.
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
    // One bucket's hi is the next one's lo, so no point is lost or used twice, and the 1 steps
    // over the first point. Seven points to four gives 5 inner points in 2 buckets: indexes 1 to
    // 2, then 3 to 5.
    const size_t lo = 1 + b * inner / buckets;
    const size_t hi = 1 + (b + 1) * inner / buckets;
    double sum = 0;
    for (size_t i = lo; i < hi; ++i) sum += points[i];
    out.push_back(sum / static_cast<double>(hi - lo));
  }
  out.push_back(points.back());
  return out;
}

void ReduceByTime(std::vector<double>& time, std::vector<std::vector<double>*> channels,
                  size_t maxPoints) {
  const size_t n = time.size();
  if (n <= maxPoints || maxPoints == 0) return;
  // The extremes are searched for, not taken from the ends, so bucket numbers stay in range even
  // when times are out of order.
  double lo = time.front(), hi = time.front();
  for (double t : time) {
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  const double span = hi - lo;
  auto bucketOf = [&](double t) {
    // When all times are equal there is nothing to divide by; everything falls into one bucket and
    // gives one point.
    if (!(span > 0)) return size_t{0};
    const auto b = static_cast<size_t>((t - lo) / span * static_cast<double>(maxPoints));
    // The latest time works out to maxPoints itself and belongs to the last bucket: 9 on an axis
    // of 0 to 9 with five buckets gives 5, taken back to 4.
    return std::min(b, maxPoints - 1);
  };
  struct Sum {
    double total = 0;
    size_t count = 0;
  };
  std::vector<Sum> times(maxPoints);
  std::vector<std::vector<Sum>> sums(channels.size(), std::vector<Sum>(maxPoints));
  for (size_t i = 0; i < n; ++i) {
    const size_t b = bucketOf(time[i]);
    times[b].total += time[i];
    ++times[b].count;
    for (size_t c = 0; c < channels.size(); ++c) {
      const std::vector<double>& ch = *channels[c];
      if (i < ch.size() && !std::isnan(ch[i])) {
        sums[c][b].total += ch[i];
        ++sums[c][b].count;
      }
    }
  }
  auto mean = [](const Sum& s) {
    return s.count > 0 ? s.total / static_cast<double>(s.count) : kGap;
  };
  std::vector<double> reduced;
  std::vector<std::vector<double>> out(channels.size());
  for (size_t b = 0; b < maxPoints; ++b) {
    // An empty bucket is left out of the time and of every channel alike, so they stay aligned and
    // the result can be shorter than maxPoints.
    if (times[b].count == 0) continue;
    reduced.push_back(mean(times[b]));
    for (size_t c = 0; c < channels.size(); ++c) {
      if (!channels[c]->empty()) out[c].push_back(mean(sums[c][b]));
    }
  }
  // Replaced only now, because the loop above still asks whether the old channels were empty.
  time = std::move(reduced);
  for (size_t c = 0; c < channels.size(); ++c) *channels[c] = std::move(out[c]);
}

}  // namespace pacedeck::garmin
