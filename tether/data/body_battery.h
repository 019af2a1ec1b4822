#pragma once
// One day's stress curve and body battery.

#include <cstdint>
#include <optional>

#include "tether/data/answer.h"
#include "tether/errors/errors.h"
#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace tether::client {
class Client;
}

namespace tether::data {

struct DailyBodyBatteryStress {
  int64_t UserProfilePK = 0;
  types::Time CalendarDate;
  types::Time StartTimestampGMT;
  types::Time EndTimestampGMT;
  types::Time StartTimestampLocal;
  types::Time EndTimestampLocal;
  int64_t MaxStressLevel = 0;
  int64_t AvgStressLevel = 0;
  int64_t StressChartValueOffset = 0;
  int64_t StressChartYAxisOrigin = 0;
  IntRows StressValuesArray;
  AnyRows BodyBatteryValuesArray;

  // The record of the day of `day` (its date in its own zone), or nothing for a day without
  // content. The record it is called on only selects the kind.
  Result<std::optional<DailyBodyBatteryStress>> Get(const types::Time& day,
                                                    const client::Client& c) const;
};

// Fills `out` from the answer with its names in snake case ("calendar_date", ...).
Status Decode(const json::Value& converted, DailyBodyBatteryStress& out);
void WriteJSON(json::Writer& w, const DailyBodyBatteryStress& v);

}  // namespace tether::data
