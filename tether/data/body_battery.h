#pragma once
// One day's stress curve and body battery.

#include <cstdint>
#include <optional>
#include <string>

#include "tether/data/answer.h"
#include "tether/data/fetch.h"
#include "tether/data/moment.h"
#include "tether/errors/errors.h"
#include "tether/utils/json.h"

namespace tether::client {
class Client;
}

namespace tether::data {

struct DailyBodyBatteryStress {
  int64_t UserProfilePK = 0;
  Moment CalendarDate;       // a date
  Moment StartTimestampGMT;  // instants
  Moment EndTimestampGMT;
  Moment StartTimestampLocal;  // wall clock, with the offset of its GMT twin when there is one
  Moment EndTimestampLocal;
  int64_t MaxStressLevel = 0;
  int64_t AvgStressLevel = 0;
  int64_t StressChartValueOffset = 0;
  int64_t StressChartYAxisOrigin = 0;
  IntRows StressValuesArray;
  AnyRows BodyBatteryValuesArray;
  // What the positional columns of the two lists mean, as the service sent them.
  std::optional<json::Value> StressValueDescriptors;
  std::optional<json::Value> BodyBatteryValueDescriptors;

  // The record of the day of `day` (its date in its own zone), or nothing for a day without
  // content. The record it is called on only selects the kind.
  Result<std::optional<DailyBodyBatteryStress>> Get(const types::Time& day,
                                                    const client::Client& c) const;
};

// The path of the day's request.
std::string BodyBatteryPath(const types::Time& day);

// Fills `out` from the answer with its names in snake case ("calendar_date", ...).
Status Decode(const json::Value& converted, DailyBodyBatteryStress& out);
// The same, and the descriptor lists from the answer as sent.
Status Decode(const Fetched& answer, DailyBodyBatteryStress& out);
void WriteJSON(json::Writer& w, const DailyBodyBatteryStress& v);

}  // namespace tether::data
