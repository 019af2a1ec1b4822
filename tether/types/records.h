#pragma once
// Plain records the library exchanges with the service and keeps on disk, with their JSON
// forms. Writers emit fields in declaration order; decoders follow the lenient reading rules.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tether/types/custom_time.h"
#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace tether::types {

struct OAuthConsumer {
  std::string ConsumerKey;
  std::string ConsumerSecret;
};

struct OAuth1Token {
  std::string OAuthToken;
  std::string OAuthTokenSecret;
  std::string MFAToken;  // left out of JSON when empty
  std::string Domain;
};

struct OAuth2Token {
  std::string AccessToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
  std::string RefreshToken;
  std::string Scope;
  Time CreatedAt;  // carried, never set by the library
  Time ExpiresAt;
};

struct SessionData {
  std::string Domain;
  std::string Username;
  std::string AuthToken;
  std::optional<OAuth1Token> OAuth1;  // "oauth1_token", left out when absent
  std::optional<OAuth2Token> OAuth2;  // "oauth2_token", left out when absent
  std::string DisplayName;            // "display_name", last, left out when empty
};

struct ActivityType {
  int64_t TypeID = 0;
  std::string TypeKey;
  std::optional<int64_t> ParentTypeID;  // left out when absent
};

struct EventType {
  int64_t TypeID = 0;
  std::string TypeKey;
};

struct Activity {
  int64_t ActivityID = 0;
  std::string ActivityName;
  std::string Description;
  CustomTime StartTimeLocal;
  CustomTime StartTimeGMT;
  types::ActivityType ActivityType;
  types::EventType EventType;
  double Distance = 0;
  double Duration = 0;
  double ElapsedDuration = 0;
  double MovingDuration = 0;
  double ElevationGain = 0;
  double ElevationLoss = 0;
  double AverageSpeed = 0;
  double MaxSpeed = 0;
  double Calories = 0;
  double AverageHR = 0;
  double MaxHR = 0;
  // Added after the fields above: figures only some devices send, absent when not sent.
  std::optional<double> AerobicTrainingEffect;    // "aerobicTrainingEffect"
  std::optional<double> AnaerobicTrainingEffect;  // "anaerobicTrainingEffect"
  std::optional<double> TrainingLoad;             // "activityTrainingLoad"
  // The JSON keys of the numeric fields above that the answer left out or sent as null (their
  // field then holds 0): "distance", "averageHR", ...
  std::vector<std::string> Unsent;
};

// Writers: one JSON value each, appended to `w`.
void WriteJSON(json::Writer& w, const OAuthConsumer& v);
void WriteJSON(json::Writer& w, const OAuth1Token& v);
void WriteJSON(json::Writer& w, const OAuth2Token& v);
void WriteJSON(json::Writer& w, const SessionData& v);
void WriteJSON(json::Writer& w, const ActivityType& v);
void WriteJSON(json::Writer& w, const EventType& v);
void WriteJSON(json::Writer& w, const Activity& v);

// Decoders: fill `out` from one JSON value; a wrong type anywhere fails the whole decode.
Status Decode(const json::Value& v, OAuthConsumer& out);
Status Decode(const json::Value& v, OAuth1Token& out);
Status Decode(const json::Value& v, OAuth2Token& out);
Status Decode(const json::Value& v, SessionData& out);
Status Decode(const json::Value& v, ActivityType& out);
Status Decode(const json::Value& v, EventType& out);
Status Decode(const json::Value& v, Activity& out);
// A JSON array of activities (null gives an empty list).
Status Decode(const json::Value& v, std::vector<Activity>& out);

// The standard JSON rule for a time: RFC 3339 text; null leaves it as it is.
Status DecodeTime(const json::Value& v, Time& out);

}  // namespace tether::types
