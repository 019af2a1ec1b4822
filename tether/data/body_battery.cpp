/*
 * Fetches one day's stress curve and body battery, decodes the answer into a record and writes
 * that record as JSON. Get obtains the answer in two copies. The members come from the copy with
 * converted names, and after that the two descriptor lists come from the copy as sent, so the
 * names inside them stay the service's own. Days without content pass through as an empty result,
 * and decoding failures are labelled with the kind and the day.
 */
#include "tether/data/body_battery.h"

#include <fmt/format.h>

#include "tether/types/date.h"

namespace tether::data {
namespace {

// Used for the decoder and for the fields read by hand, so both report paths such as
// DailyBodyBatteryStress.calendar_date.
constexpr char kRecord[] = "DailyBodyBatteryStress";

// A list of descriptor objects, kept as sent; anything else but null is refused.
Status keepList(const json::Value& sent, const char* snake, std::optional<json::Value>& out) {
  // The name is given in snake case and matched against the converted form of each sent name.
  // Absent and null both leave `out` as it is, which in a new record means it is written as null.
  const json::Value* v = SentMember(sent, snake);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return Fail(Mismatch(*v, fmt::format("{}.{}", kRecord, snake), "list"));
  // Copied, because the pointer reaches into the answer, which Get drops when it returns.
  out = *v;
  return {};
}

void writeOptional(json::Writer& w, const std::optional<json::Value>& v) {
  if (v) {
    w.Write(*v);
  } else {
    w.Null();
  }
}

}  // namespace

Status Decode(const json::Value& converted, DailyBodyBatteryStress& out) {
  json::Decoder d(converted, kRecord);
  auto field = [](const char* key) { return std::string(kRecord) + "." + key; };
  auto instant = [&](const char* key, Moment& m) {
    // `key` is captured by value since it is a parameter of the enclosing lambda; a reference to
    // it would dangle if the decoder kept the callback beyond this call. `m` refers to a member of
    // `out`, which outlives the decoder.
    d.Custom(key, [&, key](const json::Value& v) { return ReadInstant(v, field(key), m); });
  };
  auto wall = [&](const char* key, Moment& m) {
    d.Custom(key, [&, key](const json::Value& v) { return ReadWall(v, field(key), m); });
  };
  d.Field("user_profile_pk", out.UserProfilePK);
  d.Custom("calendar_date", [&](const json::Value& v) {
    return ReadDate(v, field("calendar_date"), out.CalendarDate);
  });
  instant("start_timestamp_gmt", out.StartTimestampGMT);
  instant("end_timestamp_gmt", out.EndTimestampGMT);
  wall("start_timestamp_local", out.StartTimestampLocal);
  wall("end_timestamp_local", out.EndTimestampLocal);
  d.Field("max_stress_level", out.MaxStressLevel)
      .Field("avg_stress_level", out.AvgStressLevel)
      .Field("stress_chart_value_offset", out.StressChartValueOffset)
      .Field("stress_chart_y_axis_origin", out.StressChartYAxisOrigin);
  d.Custom("stress_values_array", [&](const json::Value& v) {
    return ReadIntRows(v, field("stress_values_array"), out.StressValuesArray);
  });
  d.Custom("body_battery_values_array", [&](const json::Value& v) {
    return ReadAnyRows(v, field("body_battery_values_array"), out.BodyBatteryValuesArray);
  });
  // None of the reads above is checked on its own; their outcome is taken here, before the times
  // are used.
  if (auto st = d.Finish(); !st) return st;
  // Has to wait until both members are read, whatever their order in the answer. A wall clock of
  // 00:00 beside a GMT twin of 22:00 the evening before gives +02:00.
  out.StartTimestampLocal = out.StartTimestampLocal.WithTwin(out.StartTimestampGMT);
  out.EndTimestampLocal = out.EndTimestampLocal.WithTwin(out.EndTimestampGMT);
  return {};
}

Status Decode(const Fetched& answer, DailyBodyBatteryStress& out) {
  if (auto st = Decode(answer.converted, out); !st) return st;
  if (auto st =
          keepList(answer.sent, "stress_value_descriptors_dto_list", out.StressValueDescriptors);
      !st) {
    return st;
  }
  return keepList(answer.sent, "body_battery_value_descriptors_dto_list",
                  out.BodyBatteryValueDescriptors);
}

std::string BodyBatteryPath(const types::Time& day) {
  return fmt::format("/wellness-service/wellness/dailyStress/{}", types::DateText(day));
}

Result<std::optional<DailyBodyBatteryStress>> DailyBodyBatteryStress::Get(
    const types::Time& day, const client::Client& c) const {
  const std::string date = types::DateText(day);
  auto answer = fetchAnswer(c, BodyBatteryPath(day));
  if (!answer) return Fail(answer.error());
  // The outer level is the failure of the call, the inner one a day without content, which is no
  // error.
  if (!*answer) return std::nullopt;
  DailyBodyBatteryStress out;
  if (auto st = Decode(**answer, out); !st) {
    return Fail(answerError("body battery", date, st.error()));
  }
  return out;
}

// Each Key must be followed by exactly one value. Absent lists are written as null instead of
// being skipped, so the set of members is the same for every record.
void WriteJSON(json::Writer& w, const DailyBodyBatteryStress& v) {
  w.BeginObject().Field("userProfilePk", v.UserProfilePK);
  v.CalendarDate.Write(w.Key("calendarDate"));
  v.StartTimestampGMT.Write(w.Key("startTimestampGmt"));
  v.EndTimestampGMT.Write(w.Key("endTimestampGmt"));
  v.StartTimestampLocal.Write(w.Key("startTimestampLocal"));
  v.EndTimestampLocal.Write(w.Key("endTimestampLocal"));
  w.Field("maxStressLevel", v.MaxStressLevel)
      .Field("avgStressLevel", v.AvgStressLevel)
      .Field("stressChartValueOffset", v.StressChartValueOffset)
      .Field("stressChartYAxisOrigin", v.StressChartYAxisOrigin);
  WriteIntRows(w.Key("stressValuesArray"), v.StressValuesArray);
  WriteAnyRows(w.Key("bodyBatteryValuesArray"), v.BodyBatteryValuesArray);
  writeOptional(w.Key("stressValueDescriptorsDtoList"), v.StressValueDescriptors);
  writeOptional(w.Key("bodyBatteryValueDescriptorsDtoList"), v.BodyBatteryValueDescriptors);
  w.EndObject();
}

}  // namespace tether::data
