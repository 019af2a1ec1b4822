#include "tether/data/body_battery.h"

#include <fmt/format.h>

#include "tether/data/fetch.h"
#include "tether/types/date.h"

namespace tether::data {

Status Decode(const json::Value& converted, DailyBodyBatteryStress& out) {
  constexpr char kRecord[] = "DailyBodyBatteryStress";
  json::Decoder d(converted, kRecord);
  auto time = [&](const char* key, types::Time& t) {
    d.Custom(key, [&, key](const json::Value& v) {
      return ReadTime(v, std::string(kRecord) + "." + key, t);
    });
  };
  d.Field("user_profile_pk", out.UserProfilePK);
  time("calendar_date", out.CalendarDate);
  time("start_timestamp_gmt", out.StartTimestampGMT);
  time("end_timestamp_gmt", out.EndTimestampGMT);
  time("start_timestamp_local", out.StartTimestampLocal);
  time("end_timestamp_local", out.EndTimestampLocal);
  d.Field("max_stress_level", out.MaxStressLevel)
      .Field("avg_stress_level", out.AvgStressLevel)
      .Field("stress_chart_value_offset", out.StressChartValueOffset)
      .Field("stress_chart_y_axis_origin", out.StressChartYAxisOrigin);
  d.Custom("stress_values_array", [&](const json::Value& v) {
    return ReadIntRows(v, "DailyBodyBatteryStress.stress_values_array", out.StressValuesArray);
  });
  d.Custom("body_battery_values_array", [&](const json::Value& v) {
    return ReadAnyRows(v, "DailyBodyBatteryStress.body_battery_values_array",
                       out.BodyBatteryValuesArray);
  });
  return d.Finish();
}

Result<std::optional<DailyBodyBatteryStress>> DailyBodyBatteryStress::Get(
    const types::Time& day, const client::Client& c) const {
  auto answer = fetchConverted(
      c, fmt::format("/wellness-service/wellness/dailyStress/{}", types::DateText(day)));
  if (!answer) return Fail(answer.error());
  if (!*answer) return std::nullopt;
  DailyBodyBatteryStress out;
  if (auto st = Decode(**answer, out); !st) return Fail(st.error());
  return out;
}

void WriteJSON(json::Writer& w, const DailyBodyBatteryStress& v) {
  w.BeginObject()
      .Field("userProfilePk", v.UserProfilePK)
      .Field("calendarDate", v.CalendarDate.RFC3339())
      .Field("startTimestampGmt", v.StartTimestampGMT.RFC3339())
      .Field("endTimestampGmt", v.EndTimestampGMT.RFC3339())
      .Field("startTimestampLocal", v.StartTimestampLocal.RFC3339())
      .Field("endTimestampLocal", v.EndTimestampLocal.RFC3339())
      .Field("maxStressLevel", v.MaxStressLevel)
      .Field("avgStressLevel", v.AvgStressLevel)
      .Field("stressChartValueOffset", v.StressChartValueOffset)
      .Field("stressChartYAxisOrigin", v.StressChartYAxisOrigin);
  WriteIntRows(w.Key("stressValuesArray"), v.StressValuesArray);
  WriteAnyRows(w.Key("bodyBatteryValuesArray"), v.BodyBatteryValuesArray);
  w.EndObject();
}

}  // namespace tether::data
