// The stored JSON form of an activity.

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <variant>

#include "internal/activity/activity.h"
#include "tether/utils/json.h"
#include "tether/utils/strings.h"

namespace pacedeck::models {

using tether::Error;
using tether::Fail;
using tether::Result;
using tether::Status;
namespace json = tether::json;

namespace {

Status checkFinite(double v) {
  if (std::isfinite(v)) return {};
  return Fail(fmt::format("json: unsupported value: {}",
                          std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")));
}

// Values the writer could only write in a form that does not read back.
Status checkWritable(const Activity& a) {
  const int year = a.Date.civil().year;
  if (year < 0 || year > 9999) return Fail("Time.MarshalJSON: year outside of range [0,9999]");
  if (a.Date.Offset() <= -86400 || a.Date.Offset() >= 86400) {
    return Fail("Time.MarshalJSON: timezone hour outside of range [0,23]");
  }
  const ActivityMetrics& m = a.Metrics;
  for (double v : {a.Distance, a.Elevation, m.AvgPace, m.AvgSpeed, m.ElevationGain, m.ElevationLoss,
                   m.TrainingStress, m.IntensityFactor}) {
    if (auto st = checkFinite(v); !st) return st;
  }
  for (const auto* series : {&m.HeartRateData, &m.ElevationData}) {
    if (!*series) continue;
    for (double v : **series) {
      if (auto st = checkFinite(v); !st) return st;
    }
  }
  return {};
}

void writeSeries(json::Writer& w, std::string_view key,
                 const std::optional<std::vector<double>>& series) {
  w.Key(key);
  if (!series) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (double v : *series) w.Double(v);
  w.EndArray();
}

Status mismatch(std::string_view field, const json::Value& got, std::string_view want) {
  return Fail(fmt::format("json: cannot unmarshal {} into field {} of type {}", json::TypeName(got),
                          field, want));
}

// A series: null clears it, null elements read as 0.
Status readSeries(const json::Value& v, std::string_view field,
                  std::optional<std::vector<double>>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_array()) return mismatch(field, v, "[]float64");
  std::vector<double> list;
  list.reserve(v.size());
  for (const auto& item : v) {
    if (item.is_null()) {
      list.push_back(0);
    } else if (item.is_number()) {
      list.push_back(item.get<double>());
    } else {
      return mismatch(field, item, "float64");
    }
  }
  out = std::move(list);
  return {};
}

Status readMetrics(const json::Value& v, ActivityMetrics& m) {
  json::Decoder d(v, "ActivityMetrics");
  d.Field("AvgHeartRate", m.AvgHeartRate)
      .Field("MaxHeartRate", m.MaxHeartRate)
      .Field("AvgPace", m.AvgPace)
      .Field("AvgSpeed", m.AvgSpeed)
      .Field("ElevationGain", m.ElevationGain)
      .Field("ElevationLoss", m.ElevationLoss)
      .Field("TrainingStress", m.TrainingStress)
      .Field("RecoveryTime", m.RecoveryTime)
      .Field("IntensityFactor", m.IntensityFactor)
      .Custom("HeartRateData",
              [&](const json::Value& s) {
                return readSeries(s, "ActivityMetrics.HeartRateData", m.HeartRateData);
              })
      .Custom("ElevationData", [&](const json::Value& s) {
        return readSeries(s, "ActivityMetrics.ElevationData", m.ElevationData);
      });
  return d.Finish();
}

Status readDate(const json::Value& v, tether::types::Time& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return mismatch("Activity.Date", v, "time.Time");
  auto t = tether::types::ParseRFC3339(v.get_ref<const std::string&>());
  if (!t) return Fail(t.error());
  out = *t;
  return {};
}

// The quick road for files in the writer's own form: the parser's events go straight into the
// record, without the generic value that costs a third of a generic decoding. It takes
// only what the generic decoding reads the same way: every key that names a field spelled
// exactly and present once, every value of its field's type, a Date that parses. At anything
// else (a key equal to a field's only without case, a repeated key, a wrong type, a document
// ParseFirst would repair or refuse) it stops, and the generic decoding gives the verdict and
// its error text.
class ActivityReader final : public json::Handler {
 public:
  explicit ActivityReader(Activity& a) : a_(a) {}
  bool done() const { return level_ == Level::Done; }

  bool Null() override {
    if (skip_ > 0) return true;
    if (level_ == Level::Series) {
      series_.push_back(0);
      return true;
    }
    return consumed();  // null leaves every field as it is; a series stays absent
  }
  bool Bool(bool) override { return skip_ > 0 || (skipping() && consumed()); }
  bool Int(int64_t v) override { return number(v, static_cast<double>(v), true); }
  bool Uint(uint64_t v) override {
    return number(static_cast<int64_t>(v), static_cast<double>(v), v <= INT64_MAX);
  }
  bool Double(double v) override { return number(0, v, false); }
  bool String(std::string_view s) override {
    if (skip_ > 0) return true;
    if (auto* text = std::get_if<std::string*>(&target_)) {
      (*text)->assign(s);
    } else if (auto* date = std::get_if<tether::types::Time*>(&target_)) {
      auto t = tether::types::ParseRFC3339(s);
      if (!t) return false;
      **date = *t;
    } else if (!skipping()) {
      return false;
    }
    return consumed();
  }
  bool BeginObject() override {
    if (skip_ > 0 || skipping()) return enterSkipped();
    if (level_ == Level::Start) {
      level_ = Level::Activity;
      return true;
    }
    if (level_ == Level::Activity && std::holds_alternative<ActivityMetrics*>(target_)) {
      level_ = Level::Metrics;
      target_ = None{};
      return true;
    }
    return false;
  }
  bool Key(std::string_view k) override {
    if (skip_ > 0) return true;
    const bool metrics = level_ == Level::Metrics;
    const auto& names = metrics ? kMetricsKeys : kActivityKeys;
    const size_t count = metrics ? std::size(kMetricsKeys) : std::size(kActivityKeys);
    for (size_t i = 0; i < count; ++i) {
      if (names[i] != k) continue;
      uint32_t& seen = metrics ? seenMetrics_ : seenActivity_;
      if ((seen & (1u << i)) != 0) return false;
      seen |= 1u << i;
      target_ = metrics ? metricsField(i) : activityField(i);
      return true;
    }
    for (size_t i = 0; i < count; ++i) {
      if (tether::utils::EqualFold(names[i], k)) return false;
    }
    target_ = Skip{};
    return true;
  }
  bool EndObject() override {
    if (skip_ > 0) return leaveSkipped();
    if (level_ == Level::Metrics) {
      level_ = Level::Activity;
      return consumed();
    }
    level_ = Level::Done;
    return true;
  }
  bool BeginArray() override {
    if (skip_ > 0 || skipping()) return enterSkipped();
    if (level_ == Level::Metrics && std::holds_alternative<Series*>(target_)) {
      level_ = Level::Series;
      series_.clear();
      return true;
    }
    return false;
  }
  bool EndArray() override {
    if (skip_ > 0) return leaveSkipped();
    auto* series = std::get_if<Series*>(&target_);
    if (level_ != Level::Series || series == nullptr) return false;
    **series = std::move(series_);
    series_ = {};
    level_ = Level::Metrics;
    return consumed();
  }

 private:
  using Series = std::optional<std::vector<double>>;
  struct None {};  // no key read yet
  struct Skip {};  // the value of a key that names no field
  using Target = std::variant<None, Skip, std::string*, int64_t*, double*, tether::types::Time*,
                              Series*, ActivityMetrics*>;
  enum class Level { Start, Activity, Metrics, Series, Done };

  static constexpr std::string_view kActivityKeys[] = {
      "ID",       "Name",     "Description", "Type",     "Date",
      "Duration", "Distance", "Elevation",   "Calories", "Metrics"};
  static constexpr std::string_view kMetricsKeys[] = {
      "AvgHeartRate",    "MaxHeartRate",  "AvgPace",        "AvgSpeed",
      "ElevationGain",   "ElevationLoss", "TrainingStress", "RecoveryTime",
      "IntensityFactor", "HeartRateData", "ElevationData"};

  Target activityField(size_t i) {
    switch (i) {
      case 0:
        return &a_.ID;
      case 1:
        return &a_.Name;
      case 2:
        return &a_.Description;
      case 3:
        return &a_.Type;
      case 4:
        return &a_.Date;
      case 5:
        return &a_.Duration;
      case 6:
        return &a_.Distance;
      case 7:
        return &a_.Elevation;
      case 8:
        return &a_.Calories;
      default:
        return &a_.Metrics;
    }
  }
  Target metricsField(size_t i) {
    ActivityMetrics& m = a_.Metrics;
    switch (i) {
      case 0:
        return &m.AvgHeartRate;
      case 1:
        return &m.MaxHeartRate;
      case 2:
        return &m.AvgPace;
      case 3:
        return &m.AvgSpeed;
      case 4:
        return &m.ElevationGain;
      case 5:
        return &m.ElevationLoss;
      case 6:
        return &m.TrainingStress;
      case 7:
        return &m.RecoveryTime;
      case 8:
        return &m.IntensityFactor;
      case 9:
        return &m.HeartRateData;
      default:
        return &m.ElevationData;
    }
  }

  bool skipping() const { return std::holds_alternative<Skip>(target_); }
  bool consumed() {
    target_ = None{};
    return true;
  }
  bool enterSkipped() {
    ++skip_;
    return true;
  }
  bool leaveSkipped() {
    if (--skip_ == 0) consumed();
    return true;
  }
  // Integers go to integer and float fields, other numbers to float fields only.
  bool number(int64_t i, double d, bool integral) {
    if (skip_ > 0) return true;
    if (level_ == Level::Series) {
      series_.push_back(d);
      return true;
    }
    if (auto* n = std::get_if<int64_t*>(&target_)) {
      if (!integral) return false;
      **n = i;
    } else if (auto* f = std::get_if<double*>(&target_)) {
      **f = d;
    } else if (!skipping()) {
      return false;
    }
    return consumed();
  }

  Activity& a_;
  Level level_ = Level::Start;
  Target target_ = None{};
  int skip_ = 0;  // open containers inside a skipped value
  uint32_t seenActivity_ = 0;
  uint32_t seenMetrics_ = 0;
  std::vector<double> series_;
};

}  // namespace

Result<std::string> MarshalActivity(const Activity& a, bool indent) {
  if (auto st = checkWritable(a); !st) return Fail(st.error());
  const ActivityMetrics& m = a.Metrics;
  json::Writer w(indent);
  w.BeginObject()
      .Field("ID", a.ID)
      .Field("Name", a.Name)
      .Field("Description", a.Description)
      .Field("Type", a.Type)
      .Field("Date", a.Date.RFC3339())
      .Field("Duration", int64_t{a.Duration})
      .Field("Distance", a.Distance)
      .Field("Elevation", a.Elevation)
      .Field("Calories", a.Calories);
  w.Key("Metrics")
      .BeginObject()
      .Field("AvgHeartRate", m.AvgHeartRate)
      .Field("MaxHeartRate", m.MaxHeartRate)
      .Field("AvgPace", m.AvgPace)
      .Field("AvgSpeed", m.AvgSpeed)
      .Field("ElevationGain", m.ElevationGain)
      .Field("ElevationLoss", m.ElevationLoss)
      .Field("TrainingStress", m.TrainingStress)
      .Field("RecoveryTime", m.RecoveryTime)
      .Field("IntensityFactor", m.IntensityFactor);
  writeSeries(w, "HeartRateData", m.HeartRateData);
  writeSeries(w, "ElevationData", m.ElevationData);
  w.EndObject().EndObject();
  return w.Take();
}

Result<Activity> unmarshalActivityGeneric(std::string_view data) {
  auto v = json::ParseFirst(data);
  if (!v) return Fail(v.error());
  Activity a;
  json::Decoder d(*v, "Activity");
  d.Field("ID", a.ID)
      .Field("Name", a.Name)
      .Field("Description", a.Description)
      .Field("Type", a.Type)
      .Custom("Date", [&](const json::Value& x) { return readDate(x, a.Date); })
      .Field("Duration", a.Duration)
      .Field("Distance", a.Distance)
      .Field("Elevation", a.Elevation)
      .Field("Calories", a.Calories)
      .Custom("Metrics", [&](const json::Value& x) { return readMetrics(x, a.Metrics); });
  if (auto st = d.Finish(); !st) return Fail(st.error());
  return a;
}

Result<Activity> UnmarshalActivity(std::string_view data) {
  Activity a;
  if (ActivityReader r(a); json::ScanFirst(data, r) && r.done()) return a;
  return unmarshalActivityGeneric(data);
}

}  // namespace pacedeck::models
