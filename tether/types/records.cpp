#include "tether/types/records.h"

#include <fmt/format.h>

namespace tether::types {

void WriteJSON(json::Writer& w, const OAuthConsumer& v) {
  w.BeginObject().Field("consumer_key", v.ConsumerKey).Field("consumer_secret", v.ConsumerSecret);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const OAuth1Token& v) {
  w.BeginObject()
      .Field("oauth_token", v.OAuthToken)
      .Field("oauth_token_secret", v.OAuthTokenSecret);
  if (!v.MFAToken.empty()) w.Field("mfa_token", v.MFAToken);
  w.Field("domain", v.Domain).EndObject();
}

void WriteJSON(json::Writer& w, const OAuth2Token& v) {
  w.BeginObject()
      .Field("access_token", v.AccessToken)
      .Field("token_type", v.TokenType)
      .Field("expires_in", v.ExpiresIn)
      .Field("refresh_token", v.RefreshToken)
      .Field("scope", v.Scope)
      .Field("CreatedAt", v.CreatedAt.RFC3339())
      .Field("ExpiresAt", v.ExpiresAt.RFC3339())
      .EndObject();
}

void WriteJSON(json::Writer& w, const SessionData& v) {
  w.BeginObject()
      .Field("domain", v.Domain)
      .Field("username", v.Username)
      .Field("auth_token", v.AuthToken);
  if (v.OAuth1) WriteJSON(w.Key("oauth1_token"), *v.OAuth1);
  if (v.OAuth2) WriteJSON(w.Key("oauth2_token"), *v.OAuth2);
  if (!v.DisplayName.empty()) w.Field("display_name", v.DisplayName);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const ActivityType& v) {
  w.BeginObject().Field("typeId", v.TypeID).Field("typeKey", v.TypeKey);
  if (v.ParentTypeID) w.Field("parentTypeId", *v.ParentTypeID);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const EventType& v) {
  w.BeginObject().Field("typeId", v.TypeID).Field("typeKey", v.TypeKey).EndObject();
}

void WriteJSON(json::Writer& w, const Activity& v) {
  w.BeginObject()
      .Field("activityId", v.ActivityID)
      .Field("activityName", v.ActivityName)
      .Field("description", v.Description)
      .Field("startTimeLocal", v.StartTimeLocal.time.RFC3339())
      .Field("startTimeGMT", v.StartTimeGMT.time.RFC3339());
  WriteJSON(w.Key("activityType"), v.ActivityType);
  WriteJSON(w.Key("eventType"), v.EventType);
  w.Field("distance", v.Distance)
      .Field("duration", v.Duration)
      .Field("elapsedDuration", v.ElapsedDuration)
      .Field("movingDuration", v.MovingDuration)
      .Field("elevationGain", v.ElevationGain)
      .Field("elevationLoss", v.ElevationLoss)
      .Field("averageSpeed", v.AverageSpeed)
      .Field("maxSpeed", v.MaxSpeed)
      .Field("calories", v.Calories)
      .Field("averageHR", v.AverageHR)
      .Field("maxHR", v.MaxHR)
      .EndObject();
}

Status DecodeTime(const json::Value& v, Time& out) {
  if (v.is_null()) return {};
  if (!v.is_string())
    return Fail(fmt::format("json: cannot unmarshal {} into a time", json::TypeName(v)));
  auto t = ParseRFC3339(v.get<std::string>());
  if (!t) return Fail(t.error());
  out = *t;
  return {};
}

Status Decode(const json::Value& v, OAuthConsumer& out) {
  json::Decoder d(v, "OAuthConsumer");
  d.Field("consumer_key", out.ConsumerKey).Field("consumer_secret", out.ConsumerSecret);
  return d.Finish();
}

Status Decode(const json::Value& v, OAuth1Token& out) {
  json::Decoder d(v, "OAuth1Token");
  d.Field("oauth_token", out.OAuthToken)
      .Field("oauth_token_secret", out.OAuthTokenSecret)
      .Field("mfa_token", out.MFAToken)
      .Field("domain", out.Domain);
  return d.Finish();
}

Status Decode(const json::Value& v, OAuth2Token& out) {
  json::Decoder d(v, "OAuth2Token");
  d.Field("access_token", out.AccessToken)
      .Field("token_type", out.TokenType)
      .Field("expires_in", out.ExpiresIn)
      .Field("refresh_token", out.RefreshToken)
      .Field("scope", out.Scope)
      .Custom("CreatedAt", [&](const json::Value& t) { return DecodeTime(t, out.CreatedAt); })
      .Custom("ExpiresAt", [&](const json::Value& t) { return DecodeTime(t, out.ExpiresAt); });
  return d.Finish();
}

namespace {
template <class T>
std::function<Status(const json::Value&)> Optional(std::optional<T>& slot) {
  return [&slot](const json::Value& v) -> Status {
    if (v.is_null()) return {};
    T value{};
    if (slot) value = *slot;
    if (auto st = Decode(v, value); !st) return st;
    slot = std::move(value);
    return {};
  };
}
}  // namespace

Status Decode(const json::Value& v, SessionData& out) {
  json::Decoder d(v, "SessionData");
  d.Field("domain", out.Domain)
      .Field("username", out.Username)
      .Field("auth_token", out.AuthToken)
      .Custom("oauth1_token", Optional(out.OAuth1))
      .Custom("oauth2_token", Optional(out.OAuth2))
      .Field("display_name", out.DisplayName);
  return d.Finish();
}

Status Decode(const json::Value& v, ActivityType& out) {
  json::Decoder d(v, "ActivityType");
  d.Field("typeId", out.TypeID)
      .Field("typeKey", out.TypeKey)
      .Field("parentTypeId", out.ParentTypeID);
  return d.Finish();
}

Status Decode(const json::Value& v, EventType& out) {
  json::Decoder d(v, "EventType");
  d.Field("typeId", out.TypeID).Field("typeKey", out.TypeKey);
  return d.Finish();
}

Status Decode(const json::Value& v, Activity& out) {
  json::Decoder d(v, "Activity");
  d.Field("activityId", out.ActivityID)
      .Field("activityName", out.ActivityName)
      .Field("description", out.Description)
      .Custom("startTimeLocal",
              [&](const json::Value& t) { return UnmarshalJSON(t, out.StartTimeLocal); })
      .Custom("startTimeGMT",
              [&](const json::Value& t) { return UnmarshalJSON(t, out.StartTimeGMT); })
      .Custom("activityType", [&](const json::Value& t) { return Decode(t, out.ActivityType); })
      .Custom("eventType", [&](const json::Value& t) { return Decode(t, out.EventType); })
      .Field("distance", out.Distance)
      .Field("duration", out.Duration)
      .Field("elapsedDuration", out.ElapsedDuration)
      .Field("movingDuration", out.MovingDuration)
      .Field("elevationGain", out.ElevationGain)
      .Field("elevationLoss", out.ElevationLoss)
      .Field("averageSpeed", out.AverageSpeed)
      .Field("maxSpeed", out.MaxSpeed)
      .Field("calories", out.Calories)
      .Field("averageHR", out.AverageHR)
      .Field("maxHR", out.MaxHR);
  auto optional = [&](const char* key, std::optional<double>& slot) {
    d.Custom(key, [&slot, key](const json::Value& x) -> Status {
      if (x.is_null()) return {};
      if (!x.is_number()) {
        return Fail(fmt::format("json: cannot unmarshal {} into field Activity.{} of type float64",
                                json::TypeName(x), key));
      }
      slot = x.get<double>();
      return {};
    });
  };
  optional("aerobicTrainingEffect", out.AerobicTrainingEffect);
  optional("anaerobicTrainingEffect", out.AnaerobicTrainingEffect);
  optional("activityTrainingLoad", out.TrainingLoad);
  if (!d.ok()) return d.Finish();
  out.Unsent.clear();
  if (v.is_object()) {
    static constexpr const char* kNumbers[] = {"distance",       "duration",      "elapsedDuration",
                                               "movingDuration", "elevationGain", "elevationLoss",
                                               "averageSpeed",   "maxSpeed",      "calories",
                                               "averageHR",      "maxHR"};
    for (const char* key : kNumbers) {
      auto it = v.find(key);
      if (it == v.end() || it->is_null()) out.Unsent.emplace_back(key);
    }
  }
  return d.Finish();
}

Status Decode(const json::Value& v, std::vector<Activity>& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array())
    return Fail(
        fmt::format("json: cannot unmarshal {} into a list of activities", json::TypeName(v)));
  std::vector<Activity> list;
  list.reserve(v.size());
  for (const auto& item : v) {
    Activity a;
    if (auto st = Decode(item, a); !st) return st;
    list.push_back(std::move(a));
  }
  out = std::move(list);
  return {};
}

}  // namespace tether::types
