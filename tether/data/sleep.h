#pragma once
// One night's sleep summary.

#include <cstdint>
#include <optional>
#include <vector>

#include "tether/data/fetch.h"
#include "tether/data/moment.h"
#include "tether/errors/errors.h"
#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace tether::client {
class Client;
}

namespace tether::data {

struct SleepMovement {
  Moment StartGMT;
  Moment EndGMT;
  // The service reports fractional levels (0.85); an integer would refuse every real night.
  double ActivityLevel = 0;
};

struct SleepScoreEntry {
  Moment StartTimeGMT;
  Moment EndTimeGMT;
  int64_t SleepScore = 0;
};

struct SleepScores {
  // From the scores' own total, else from the summary's "sleep_time_seconds"; absent when
  // neither was sent.
  std::optional<int64_t> TotalSleepSeconds;
  std::optional<std::vector<SleepScoreEntry>> Scores;        // "sleepScores"
  std::optional<std::vector<data::SleepMovement>> Movement;  // "sleepMovement"
};

struct SleepResult;

struct DailySleepDTO {
  int64_t UserProfilePK = 0;
  Moment CalendarDate;  // a date
  Moment SleepStartTimestampGMT;
  Moment SleepEndTimestampGMT;
  data::SleepScores SleepScores;
  // The rest of the night as the service reports it; each absent when it was not sent.
  std::optional<int64_t> SleepTimeSeconds;
  std::optional<int64_t> NapTimeSeconds;
  std::optional<int64_t> DeepSleepSeconds;
  std::optional<int64_t> LightSleepSeconds;
  std::optional<int64_t> RemSleepSeconds;
  std::optional<int64_t> AwakeSleepSeconds;
  std::optional<int64_t> AwakeCount;
  std::optional<double> AverageSpO2Value;
  std::optional<double> AverageRespirationValue;
  // The service's score object ("overall", "totalDuration", "stress"... each with its
  // "qualifierKey") and its sleep need, as sent.
  std::optional<json::Value> Scores;
  Moment SleepStartTimestampLocal;  // wall clock, with the offset of its GMT twin
  Moment SleepEndTimestampLocal;
  std::optional<json::Value> SleepNeed;

  // The night of `day` (its date in its own zone), or nothing when no sleep was recorded. The
  // path names the user by the client's DisplayName (its Username when that is empty). The
  // record it is called on only selects the kind.
  Result<std::optional<SleepResult>> Get(const types::Time& day, const client::Client& c) const;
};

// What the sleep fetch returns: "daily_sleep_dto" and "sleep_movement".
struct SleepResult {
  data::DailySleepDTO DailySleepDTO;
  std::optional<std::vector<data::SleepMovement>> SleepMovement;
};

// The path of the night's request, naming the user as Get does.
std::string SleepPath(const types::Time& day, const client::Client& c);

// Fills `out` from the answer with its names in snake case; members other than
// "daily_sleep_dto" and "sleep_movement" are ignored.
Status Decode(const json::Value& converted, SleepResult& out);
// The same, and the members kept as sent (the score object, the sleep need).
Status Decode(const Fetched& answer, SleepResult& out);
// True when the converted answer holds a night: a "daily_sleep_dto" object whose "id" is set.
bool HasSleep(const json::Value& converted);

void WriteJSON(json::Writer& w, const SleepResult& v);
void WriteJSON(json::Writer& w, const DailySleepDTO& v);

}  // namespace tether::data
