#pragma once
// Body weight of one day: declared with its record, but not fetched yet.

#include <cstdint>
#include <optional>

#include "tether/errors/errors.h"
#include "tether/types/time.h"

namespace tether::client {
class Client;
}

namespace tether::data {

struct WeightData {
  int64_t UserProfilePK = 0;
  types::Time CalendarDate;
  types::Time Timestamp;
  double Weight = 0;
  double BMI = 0;
  double BodyFatPercentage = 0;

  // Always nothing, at once: no request is sent, so no signed-in client is needed.
  Result<std::optional<WeightData>> Get(const types::Time& day, const client::Client& c) const;
};

}  // namespace tether::data
