// The stored JSON form of an activity.

#include <fmt/format.h>

#include <cmath>
#include <string_view>

#include "internal/tui/models/activity.h"
#include "tether/utils/json.h"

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

Result<Activity> UnmarshalActivity(std::string_view data) {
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

}  // namespace pacedeck::models
