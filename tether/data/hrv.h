#pragma once
// Heart-rate variability of one night: the summary with its baseline, and every reading.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tether/data/fetch.h"
#include "tether/data/moment.h"
#include "tether/errors/errors.h"
#include "tether/utils/json.h"

namespace tether::client {
class Client;
}

namespace tether::data {

// The band of a user's usual values; the service sends none while it is still learning them
// (a new user's "baseline building").
struct HRVBaseline {
  std::optional<int64_t> LowUpper;
  std::optional<int64_t> BalancedLow;
  std::optional<int64_t> BalancedUpper;
  std::optional<double> MarkerValue;
};

struct HRVSummary {
  int64_t UserProfilePK = 0;
  Moment CalendarDate;  // a date
  Moment StartTimestampGMT;
  Moment EndTimestampGMT;
  std::optional<int64_t> WeeklyAvg;
  std::optional<int64_t> LastNightAvg;
  std::optional<int64_t> LastNight5MinHigh;
  std::optional<HRVBaseline> Baseline;
  std::optional<std::string> Status;
  std::optional<std::string> FeedbackPhrase;
  Moment StartTimestampLocal;  // wall clock, with the offset of its GMT twin
  Moment EndTimestampLocal;
};

struct HRVReading {
  std::optional<int64_t> HRVValue;
  Moment ReadingTimeGMT;
  Moment ReadingTimeLocal;  // wall clock, with the offset of its GMT twin
};

struct HRVData {
  int64_t UserProfilePK = 0;
  data::HRVSummary HRVSummary;
  std::optional<std::vector<HRVReading>> HRVReadings;

  // The night of `day` (its date in its own zone), or nothing for a day without data (no
  // content, or not found). The record it is called on only selects the kind.
  Result<std::optional<HRVData>> Get(const types::Time& day, const client::Client& c) const;
};

// The path of the night's request.
std::string HRVPath(const types::Time& day);

// Fills `out` from the answer with its names in snake case. The summary's start and end times
// come from the summary, else from the answer's own.
Status Decode(const json::Value& converted, HRVData& out);
void WriteJSON(json::Writer& w, const HRVData& v);

}  // namespace tether::data
