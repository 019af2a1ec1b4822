#include "tether/data/sleep.h"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <type_traits>

#include "tether/client/client.h"
#include "tether/data/answer.h"
#include "tether/data/fetch.h"
#include "tether/types/date.h"
#include "tether/utils/oauth1.h"

namespace tether::data {
namespace {

using Fn = std::function<Status(const json::Value&)>;

Fn instantField(std::string field, Moment& out) {
  return
      [field = std::move(field), &out](const json::Value& v) { return ReadInstant(v, field, out); };
}

Fn wallField(std::string field, Moment& out) {
  return [field = std::move(field), &out](const json::Value& v) { return ReadWall(v, field, out); };
}

// An object kept as sent; null leaves it absent, anything else is refused.
Status keepObject(const json::Value* sent, const std::string& field,
                  std::optional<json::Value>& out) {
  if (sent == nullptr || sent->is_null()) return {};
  if (!sent->is_object()) return Fail(Mismatch(*sent, field, "object"));
  out = *sent;
  return {};
}

// A list of records, each decoded by `one`; null leaves the list absent.
template <class T>
Fn listField(std::string field, std::optional<std::vector<T>>& out,
             Status (*one)(const json::Value&, T&)) {
  return [field = std::move(field), &out, one](const json::Value& v) -> Status {
    if (v.is_null()) return {};
    if (!v.is_array()) {
      return Fail(fmt::format("json: cannot unmarshal {} into field {} of type list",
                              json::TypeName(v), field));
    }
    std::vector<T> items;
    for (const auto& item : v) {
      T t;
      if (auto st = one(item, t); !st) return st;
      items.push_back(std::move(t));
    }
    out = std::move(items);
    return {};
  };
}

Status decodeMovement(const json::Value& v, SleepMovement& out) {
  json::Decoder d(v, "SleepMovement");
  d.Custom("start_gmt", instantField("SleepMovement.start_gmt", out.StartGMT));
  d.Custom("end_gmt", instantField("SleepMovement.end_gmt", out.EndGMT));
  d.Field("activity_level", out.ActivityLevel);
  return d.Finish();
}

Status decodeScore(const json::Value& v, SleepScoreEntry& out) {
  json::Decoder d(v, "SleepScoreEntry");
  d.Custom("start_time_gmt", instantField("SleepScoreEntry.start_time_gmt", out.StartTimeGMT));
  d.Custom("end_time_gmt", instantField("SleepScoreEntry.end_time_gmt", out.EndTimeGMT));
  d.Field("sleep_score", out.SleepScore);
  return d.Finish();
}

Status decodeScores(const json::Value& v, SleepScores& out) {
  json::Decoder d(v, "SleepScores");
  d.Field("total_sleep_seconds", out.TotalSleepSeconds);
  d.Custom("sleep_scores", listField("SleepScores.sleep_scores", out.Scores, decodeScore));
  d.Custom("sleep_movement", listField("SleepScores.sleep_movement", out.Movement, decodeMovement));
  return d.Finish();
}

Status decodeDTO(const json::Value& v, DailySleepDTO& out) {
  json::Decoder d(v, "DailySleepDTO");
  d.Field("user_profile_pk", out.UserProfilePK);
  d.Custom("calendar_date", [&](const json::Value& c) {
    return ReadDate(c, "DailySleepDTO.calendar_date", out.CalendarDate);
  });
  d.Custom("sleep_start_timestamp_gmt",
           instantField("DailySleepDTO.sleep_start_timestamp_gmt", out.SleepStartTimestampGMT));
  d.Custom("sleep_end_timestamp_gmt",
           instantField("DailySleepDTO.sleep_end_timestamp_gmt", out.SleepEndTimestampGMT));
  d.Field("sleep_time_seconds", out.SleepScores.TotalSleepSeconds);
  d.Custom("sleep_scores", [&](const json::Value& s) { return decodeScores(s, out.SleepScores); });
  d.Field("sleep_time_seconds", out.SleepTimeSeconds)
      .Field("nap_time_seconds", out.NapTimeSeconds)
      .Field("deep_sleep_seconds", out.DeepSleepSeconds)
      .Field("light_sleep_seconds", out.LightSleepSeconds)
      .Field("rem_sleep_seconds", out.RemSleepSeconds)
      .Field("awake_sleep_seconds", out.AwakeSleepSeconds)
      .Field("awake_count", out.AwakeCount)
      .Field("average_sp_o2_value", out.AverageSpO2Value)
      .Field("average_respiration_value", out.AverageRespirationValue);
  d.Custom("sleep_start_timestamp_local",
           wallField("DailySleepDTO.sleep_start_timestamp_local", out.SleepStartTimestampLocal));
  d.Custom("sleep_end_timestamp_local",
           wallField("DailySleepDTO.sleep_end_timestamp_local", out.SleepEndTimestampLocal));
  if (auto st = d.Finish(); !st) return st;
  out.SleepStartTimestampLocal = out.SleepStartTimestampLocal.WithTwin(out.SleepStartTimestampGMT);
  out.SleepEndTimestampLocal = out.SleepEndTimestampLocal.WithTwin(out.SleepEndTimestampGMT);
  return {};
}

template <class T>
void writeOptional(json::Writer& w, const char* key, const std::optional<T>& v) {
  w.Key(key);
  if (!v) {
    w.Null();
  } else if constexpr (std::is_same_v<T, json::Value>) {
    w.Write(*v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.Double(*v);
  } else {
    w.Int(*v);
  }
}

void writeTime(json::Writer& w, const char* key, const Moment& t) { t.Write(w.Key(key)); }

void writeMovements(json::Writer& w, const std::optional<std::vector<SleepMovement>>& list) {
  if (!list) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& m : *list) {
    w.BeginObject();
    writeTime(w, "startGmt", m.StartGMT);
    writeTime(w, "endGmt", m.EndGMT);
    w.Field("activityLevel", m.ActivityLevel).EndObject();
  }
  w.EndArray();
}

void writeScores(json::Writer& w, const SleepScores& s) {
  w.BeginObject();
  writeOptional(w, "totalSleepSeconds", s.TotalSleepSeconds);
  w.Key("sleepScores");
  if (!s.Scores) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& e : *s.Scores) {
      w.BeginObject();
      writeTime(w, "startTimeGmt", e.StartTimeGMT);
      writeTime(w, "endTimeGmt", e.EndTimeGMT);
      w.Field("sleepScore", e.SleepScore).EndObject();
    }
    w.EndArray();
  }
  writeMovements(w.Key("sleepMovement"), s.Movement);
  w.EndObject();
}

// Escaped so that no user name can reach another path or the query; "." and ".." would be
// taken as dot segments.
std::string pathSegment(std::string_view s) {
  if (s == ".") return "%2E";
  if (s == "..") return "%2E%2E";
  return utils::PercentEncode(s);
}

}  // namespace

bool HasSleep(const json::Value& converted) {
  const json::Value* dto = json::Find(converted, "daily_sleep_dto");
  if (dto == nullptr || !dto->is_object()) return false;
  const json::Value* id = json::Find(*dto, "id");
  return id != nullptr && !id->is_null();
}

Status Decode(const json::Value& converted, SleepResult& out) {
  json::Decoder d(converted, "SleepResult");
  d.Custom("daily_sleep_dto",
           [&](const json::Value& v) { return decodeDTO(v, out.DailySleepDTO); });
  d.Custom("sleep_movement",
           listField("SleepResult.sleep_movement", out.SleepMovement, decodeMovement));
  return d.Finish();
}

Status Decode(const Fetched& answer, SleepResult& out) {
  if (auto st = Decode(answer.converted, out); !st) return st;
  const json::Value* dto = SentMember(answer.sent, "daily_sleep_dto");
  if (dto == nullptr || !dto->is_object()) return {};
  if (auto st = keepObject(SentMember(*dto, "sleep_scores"), "DailySleepDTO.sleep_scores",
                           out.DailySleepDTO.Scores);
      !st) {
    return st;
  }
  return keepObject(SentMember(*dto, "sleep_need"), "DailySleepDTO.sleep_need",
                    out.DailySleepDTO.SleepNeed);
}

std::string SleepPath(const types::Time& day, const client::Client& c) {
  const std::string& user = c.DisplayName.empty() ? c.Username : c.DisplayName;
  return fmt::format(
      "/wellness-service/wellness/dailySleepData/{}?nonSleepBufferMinutes=60&date={}",
      pathSegment(user), types::DateText(day));
}

Result<std::optional<SleepResult>> DailySleepDTO::Get(const types::Time& day,
                                                      const client::Client& c) const {
  const std::string date = types::DateText(day);
  auto answer = fetchAnswer(c, SleepPath(day, c));
  if (!answer) return Fail(answer.error());
  if (!*answer || !HasSleep((*answer)->converted)) return std::nullopt;
  SleepResult out;
  if (auto st = Decode(**answer, out); !st) return Fail(answerError("sleep", date, st.error()));
  return out;
}

void WriteJSON(json::Writer& w, const DailySleepDTO& v) {
  w.BeginObject().Field("userProfilePk", v.UserProfilePK);
  writeTime(w, "calendarDate", v.CalendarDate);
  writeTime(w, "sleepStartTimestampGmt", v.SleepStartTimestampGMT);
  writeTime(w, "sleepEndTimestampGmt", v.SleepEndTimestampGMT);
  writeScores(w.Key("sleepScores"), v.SleepScores);
  writeOptional(w, "sleepTimeSeconds", v.SleepTimeSeconds);
  writeOptional(w, "napTimeSeconds", v.NapTimeSeconds);
  writeOptional(w, "deepSleepSeconds", v.DeepSleepSeconds);
  writeOptional(w, "lightSleepSeconds", v.LightSleepSeconds);
  writeOptional(w, "remSleepSeconds", v.RemSleepSeconds);
  writeOptional(w, "awakeSleepSeconds", v.AwakeSleepSeconds);
  writeOptional(w, "awakeCount", v.AwakeCount);
  writeOptional(w, "averageSpO2Value", v.AverageSpO2Value);
  writeOptional(w, "averageRespirationValue", v.AverageRespirationValue);
  writeOptional(w, "scores", v.Scores);
  writeTime(w, "sleepStartTimestampLocal", v.SleepStartTimestampLocal);
  writeTime(w, "sleepEndTimestampLocal", v.SleepEndTimestampLocal);
  writeOptional(w, "sleepNeed", v.SleepNeed);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const SleepResult& v) {
  w.BeginObject();
  WriteJSON(w.Key("daily_sleep_dto"), v.DailySleepDTO);
  writeMovements(w.Key("sleep_movement"), v.SleepMovement);
  w.EndObject();
}

}  // namespace tether::data
