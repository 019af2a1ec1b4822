#pragma once
// Weigh-ins and body composition over a range of days, as the weight service reports them.
// The service gives masses in grams; the records hold kilograms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tether/data/moment.h"
#include "tether/errors/errors.h"
#include "tether/utils/json.h"

namespace tether::client {
class Client;
}

namespace tether::data {

// The figures of one weigh-in, or the averages over the range. A figure that was not sent, or
// that cannot be one (a mass of 0 or less, a percentage outside 0 to 100), is absent.
struct BodyComposition {
  std::optional<double> WeightKg;
  std::optional<double> BMI;
  std::optional<double> BodyFatPercent;
  std::optional<double> BodyWaterPercent;
  std::optional<double> BoneMassKg;
  std::optional<double> MuscleMassKg;
};

struct WeightEntry {
  Moment CalendarDate;    // a date
  Moment TimestampGMT;    // instant
  Moment TimestampLocal;  // wall clock ("date"), with the offset of its GMT twin
  BodyComposition Figures;
  std::optional<std::string> SourceType;
  std::optional<int64_t> SamplePK;
};

struct WeightData {
  Moment StartDate;  // the range asked for
  Moment EndDate;
  std::vector<WeightEntry> DateWeightList;
  std::optional<BodyComposition> TotalAverage;

  // The weigh-ins of the day of `day` (its date in its own zone). The record it is called on
  // only selects the kind.
  Result<std::optional<WeightData>> Get(const types::Time& day, const client::Client& c) const;
  // The weigh-ins of the `days` days ending at the day of `end` (at least one day).
  Result<std::optional<WeightData>> GetRange(const types::Time& end, int64_t days,
                                             const client::Client& c) const;
};

// The path of the range's request: the weight service's date-range query.
Result<std::string> WeightPath(const types::Time& end, int64_t days);

// Fills `out` from the answer with its names in snake case.
Status Decode(const json::Value& converted, WeightData& out);
void WriteJSON(json::Writer& w, const WeightData& v);

}  // namespace tether::data
