#pragma once
// One night's sleep summary.

#include <cstdint>
#include <optional>
#include <vector>

#include "tether/errors/errors.h"
#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace tether::client {
class Client;
}

namespace tether::data {

struct SleepMovement {
  types::Time StartGMT;
  types::Time EndGMT;
  // The service reports fractional levels (0.85); an integer would refuse every real night.
  double ActivityLevel = 0;
};

struct SleepScoreEntry {
  types::Time StartTimeGMT;
  types::Time EndTimeGMT;
  int64_t SleepScore = 0;
};

struct SleepScores {
  // From the scores' own total, else from the summary's "sleep_time_seconds".
  int64_t TotalSleepSeconds = 0;
  std::optional<std::vector<SleepScoreEntry>> Scores;        // "sleepScores"
  std::optional<std::vector<data::SleepMovement>> Movement;  // "sleepMovement"
};

struct SleepResult;

struct DailySleepDTO {
  int64_t UserProfilePK = 0;
  types::Time CalendarDate;
  types::Time SleepStartTimestampGMT;
  types::Time SleepEndTimestampGMT;
  data::SleepScores SleepScores;

  // The night of `day` (its date in its own zone), or nothing when no sleep was recorded. The
  // record it is called on only selects the kind.
  Result<std::optional<SleepResult>> Get(const types::Time& day, const client::Client& c) const;
};

// What the sleep fetch returns: "daily_sleep_dto" and "sleep_movement".
struct SleepResult {
  data::DailySleepDTO DailySleepDTO;
  std::optional<std::vector<data::SleepMovement>> SleepMovement;
};

// Fills `out` from the answer with its names in snake case; members other than
// "daily_sleep_dto" and "sleep_movement" are ignored.
Status Decode(const json::Value& converted, SleepResult& out);
// True when the converted answer holds a night: a "daily_sleep_dto" object whose "id" is set.
bool HasSleep(const json::Value& converted);

void WriteJSON(json::Writer& w, const SleepResult& v);
void WriteJSON(json::Writer& w, const DailySleepDTO& v);

}  // namespace tether::data
