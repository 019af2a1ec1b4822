#include "cmd/tether/requests.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>

#include "cmd/tether/day.h"
#include "cmd/tether/output.h"
#include "tether/client/client.h"
#include "tether/data/body_battery.h"
#include "tether/data/hrv.h"
#include "tether/data/sleep.h"
#include "tether/data/weight.h"
#include "tether/stats.h"

namespace tether::cli {
namespace {

using DataFetch = std::function<Result<JSONValueWriter>(const types::Time&, const client::Client&)>;

// A record kind's Get, its result written as the record or as null when there is none.
template <class Kind>
DataFetch fetchOf() {
  return [](const types::Time& day, const client::Client& c) -> Result<JSONValueWriter> {
    auto got = Kind{}.Get(day, c);
    if (!got) return Fail(got.error());
    return JSONValueWriter([result = std::move(*got)](json::Writer& w) {
      if constexpr (requires { WriteJSON(w, *result); }) {
        if (result) {
          WriteJSON(w, *result);
          return;
        }
      }
      w.Null();
    });
  };
}

const std::map<std::string, DataFetch>& dataKinds() {
  static const std::map<std::string, DataFetch> kinds = {
      {"bodybattery", fetchOf<data::DailyBodyBatteryStress>()},
      {"sleep", fetchOf<data::DailySleepDTO>()},
      {"hrv", fetchOf<data::HRVData>()},
      {"weight", fetchOf<data::WeightData>()},
  };
  return kinds;
}

}  // namespace

Status handleDataRequest(const client::Client& c, const std::string& dataType,
                         const std::string& dateStr, int64_t /*days*/,
                         const std::string& outputFile, std::ostream& out) {
  // The date is checked before the kind.
  auto day = requestDay(dateStr, c.GetContext().Now().Local());
  if (!day) return Fail(day.error());
  auto kind = dataKinds().find(dataType);
  if (kind == dataKinds().end()) return Fail(fmt::format("Unknown data type: {}", dataType));
  auto result = kind->second(*day, c);
  if (!result) {
    return Fail(Error::Wrap(fmt::format("Failed to get {} data: ", dataType), result.error()));
  }
  return outputResult(*result, outputFile, out);
}

Status handleStatsRequest(const client::Client& c, const std::string& statsType,
                          const std::string& dateStr, int64_t days, const std::string& outputFile,
                          std::ostream& out) {
  auto day = requestDay(dateStr, c.GetContext().Now().Local());
  if (!day) return Fail(day.error());
  const stats::Kind* kind = stats::FindKind(statsType);
  if (kind == nullptr) return Fail(fmt::format("Unknown stats type: {}", statsType));
  auto entries = stats::List(*kind, *day, days, c);
  if (!entries) {
    return Fail(Error::Wrap(fmt::format("Failed to get {} stats: ", statsType), entries.error()));
  }
  return outputResult(
      [&](json::Writer& w) {
        w.BeginArray();
        for (const auto& e : *entries) w.Write(e);
        w.EndArray();
      },
      outputFile, out);
}

}  // namespace tether::cli
