#pragma once
// Heart-rate variability of one day: declared with its records, but not fetched yet.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tether/errors/errors.h"
#include "tether/types/time.h"

namespace tether::client {
class Client;
}

namespace tether::data {

struct HRVSummary {
  int64_t UserProfilePK = 0;
  types::Time CalendarDate;
  types::Time StartTimestampGMT;
  types::Time EndTimestampGMT;
};

struct HRVReading {
  int64_t Timestamp = 0;
  int64_t StressLevel = 0;
  int64_t HeartRate = 0;
  int64_t RRInterval = 0;
  std::string Status;
  double SignalQuality = 0;
};

struct HRVData {
  int64_t UserProfilePK = 0;
  data::HRVSummary HRVSummary;
  std::vector<HRVReading> HRVReadings;

  // Always nothing, at once: no request is sent, so no signed-in client is needed.
  Result<std::optional<HRVData>> Get(const types::Time& day, const client::Client& c) const;
};

}  // namespace tether::data
