#include "tether/data/hrv.h"

#include <fmt/format.h>

#include <string>

#include "tether/client/client.h"
#include "tether/data/answer.h"
#include "tether/types/date.h"

namespace tether::data {
namespace {

using Fn = std::function<Status(const json::Value&)>;

Fn instant(std::string field, Moment& out) {
  return
      [field = std::move(field), &out](const json::Value& v) { return ReadInstant(v, field, out); };
}

Fn wall(std::string field, Moment& out) {
  return [field = std::move(field), &out](const json::Value& v) { return ReadWall(v, field, out); };
}

Status decodeBaseline(const json::Value& v, std::optional<HRVBaseline>& out) {
  if (v.is_null()) return {};
  HRVBaseline b;
  json::Decoder d(v, "HRVBaseline");
  d.Field("low_upper", b.LowUpper)
      .Field("balanced_low", b.BalancedLow)
      .Field("balanced_upper", b.BalancedUpper)
      .Field("marker_value", b.MarkerValue);
  if (auto st = d.Finish(); !st) return st;
  out = b;
  return {};
}

// The four start and end times of an object, pairing each local one with its GMT twin.
void times(json::Decoder& d, const std::string& record, Moment& startGMT, Moment& endGMT,
           Moment& startLocal, Moment& endLocal) {
  d.Custom("start_timestamp_gmt", instant(record + ".start_timestamp_gmt", startGMT));
  d.Custom("end_timestamp_gmt", instant(record + ".end_timestamp_gmt", endGMT));
  d.Custom("start_timestamp_local", wall(record + ".start_timestamp_local", startLocal));
  d.Custom("end_timestamp_local", wall(record + ".end_timestamp_local", endLocal));
}

Status decodeSummary(const json::Value& v, HRVSummary& s) {
  json::Decoder d(v, "HRVSummary");
  d.Field("user_profile_pk", s.UserProfilePK);
  d.Custom("calendar_date", [&](const json::Value& c) {
    return ReadDate(c, "HRVSummary.calendar_date", s.CalendarDate);
  });
  times(d, "HRVSummary", s.StartTimestampGMT, s.EndTimestampGMT, s.StartTimestampLocal,
        s.EndTimestampLocal);
  d.Field("weekly_avg", s.WeeklyAvg)
      .Field("last_night_avg", s.LastNightAvg)
      .Field("last_night5_min_high", s.LastNight5MinHigh)
      .Custom("baseline", [&](const json::Value& b) { return decodeBaseline(b, s.Baseline); })
      .Field("status", s.Status)
      .Field("feedback_phrase", s.FeedbackPhrase);
  return d.Finish();
}

Status decodeReadings(const json::Value& v, std::optional<std::vector<HRVReading>>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return Fail(Mismatch(v, "HRVData.hrv_readings", "list"));
  std::vector<HRVReading> list;
  list.reserve(v.size());
  for (const auto& item : v) {
    HRVReading r;
    json::Decoder d(item, "HRVReading");
    d.Field("hrv_value", r.HRVValue)
        .Custom("reading_time_gmt", instant("HRVReading.reading_time_gmt", r.ReadingTimeGMT))
        .Custom("reading_time_local", wall("HRVReading.reading_time_local", r.ReadingTimeLocal));
    if (auto st = d.Finish(); !st) return st;
    r.ReadingTimeLocal = r.ReadingTimeLocal.WithTwin(r.ReadingTimeGMT);
    list.push_back(std::move(r));
  }
  out = std::move(list);
  return {};
}

void writeInt(json::Writer& w, const char* key, const std::optional<int64_t>& v) {
  if (v) {
    w.Field(key, *v);
  } else {
    w.Key(key).Null();
  }
}

}  // namespace

Status Decode(const json::Value& converted, HRVData& out) {
  json::Decoder d(converted, "HRVData");
  Moment startGMT, endGMT, startLocal, endLocal;
  d.Field("user_profile_pk", out.UserProfilePK);
  d.Custom("hrv_summary", [&](const json::Value& v) { return decodeSummary(v, out.HRVSummary); });
  d.Custom("hrv_readings",
           [&](const json::Value& v) { return decodeReadings(v, out.HRVReadings); });
  times(d, "HRVData", startGMT, endGMT, startLocal, endLocal);
  if (auto st = d.Finish(); !st) return st;
  HRVSummary& s = out.HRVSummary;
  if (s.UserProfilePK == 0) s.UserProfilePK = out.UserProfilePK;
  if (s.StartTimestampGMT.absent()) s.StartTimestampGMT = startGMT;
  if (s.EndTimestampGMT.absent()) s.EndTimestampGMT = endGMT;
  if (s.StartTimestampLocal.absent()) s.StartTimestampLocal = startLocal;
  if (s.EndTimestampLocal.absent()) s.EndTimestampLocal = endLocal;
  s.StartTimestampLocal = s.StartTimestampLocal.WithTwin(s.StartTimestampGMT);
  s.EndTimestampLocal = s.EndTimestampLocal.WithTwin(s.EndTimestampGMT);
  return {};
}

std::string HRVPath(const types::Time& day) {
  return fmt::format("/hrv-service/hrv/{}", types::DateText(day));
}

Result<std::optional<HRVData>> HRVData::Get(const types::Time& day, const client::Client& c) const {
  const std::string date = types::DateText(day);
  auto answer = fetchConverted(c, HRVPath(day));
  // A night without data is no content, or "not found" for a day the service never measured.
  if (!answer && answer.error().Is(errors::Kind::APIError) && answer.error().StatusCode() == 404) {
    return std::nullopt;
  }
  if (!answer) return Fail(answer.error());
  if (!*answer) return std::nullopt;
  HRVData out;
  if (auto st = Decode(**answer, out); !st) return Fail(answerError("hrv", date, st.error()));
  return out;
}

void WriteJSON(json::Writer& w, const HRVData& v) {
  const HRVSummary& s = v.HRVSummary;
  w.BeginObject().Field("userProfilePk", v.UserProfilePK).Key("hrvSummary").BeginObject();
  w.Field("userProfilePk", s.UserProfilePK);
  s.CalendarDate.Write(w.Key("calendarDate"));
  s.StartTimestampGMT.Write(w.Key("startTimestampGmt"));
  s.EndTimestampGMT.Write(w.Key("endTimestampGmt"));
  writeInt(w, "weeklyAvg", s.WeeklyAvg);
  writeInt(w, "lastNightAvg", s.LastNightAvg);
  writeInt(w, "lastNight5MinHigh", s.LastNight5MinHigh);
  w.Key("baseline");
  if (s.Baseline) {
    w.BeginObject();
    writeInt(w, "lowUpper", s.Baseline->LowUpper);
    writeInt(w, "balancedLow", s.Baseline->BalancedLow);
    writeInt(w, "balancedUpper", s.Baseline->BalancedUpper);
    w.Key("markerValue");
    if (s.Baseline->MarkerValue) {
      w.Double(*s.Baseline->MarkerValue);
    } else {
      w.Null();
    }
    w.EndObject();
  } else {
    w.Null();
  }
  w.Field("status", s.Status).Field("feedbackPhrase", s.FeedbackPhrase);
  s.StartTimestampLocal.Write(w.Key("startTimestampLocal"));
  s.EndTimestampLocal.Write(w.Key("endTimestampLocal"));
  w.EndObject().Key("hrvReadings");
  if (!v.HRVReadings) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& r : *v.HRVReadings) {
      w.BeginObject();
      writeInt(w, "hrvValue", r.HRVValue);
      r.ReadingTimeGMT.Write(w.Key("readingTimeGmt"));
      r.ReadingTimeLocal.Write(w.Key("readingTimeLocal"));
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

}  // namespace tether::data
