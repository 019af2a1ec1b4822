#include "cmd/tether/requests.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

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

using DataFetch =
    std::function<Result<JSONValueWriter>(const types::Time&, int64_t days, const client::Client&)>;

template <class T>
JSONValueWriter writerOf(std::optional<T> result) {
  return JSONValueWriter([result = std::move(result)](json::Writer& w) {
    if (result) {
      WriteJSON(w, *result);
    } else {
      w.Null();
    }
  });
}

// A record kind's Get, its result written as the record or as null when there is none.
template <class Kind>
DataFetch fetchOf() {
  return [](const types::Time& day, int64_t, const client::Client& c) -> Result<JSONValueWriter> {
    auto got = Kind{}.Get(day, c);
    if (!got) return Fail(got.error());
    return writerOf(std::move(*got));
  };
}

DataFetch weightFetch() {
  return
      [](const types::Time& day, int64_t days, const client::Client& c) -> Result<JSONValueWriter> {
        auto got = data::WeightData{}.GetRange(day, days, c);
        if (!got) return Fail(got.error());
        return writerOf(std::move(*got));
      };
}

const std::map<std::string, DataFetch>& dataKinds() {
  static const std::map<std::string, DataFetch> kinds = {
      {"bodybattery", fetchOf<data::DailyBodyBatteryStress>()},
      {"sleep", fetchOf<data::DailySleepDTO>()},
      {"hrv", fetchOf<data::HRVData>()},
      {"weight", weightFetch()},
  };
  return kinds;
}

// The one request path of each data kind.
Result<std::string> dataPath(const std::string& dataType, const types::Time& day, int64_t days,
                             const client::Client& c) {
  if (dataType == "bodybattery") return data::BodyBatteryPath(day);
  if (dataType == "sleep") return data::SleepPath(day, c);
  if (dataType == "hrv") return data::HRVPath(day);
  if (dataType == "weight") return data::WeightPath(day, days);
  return Fail(fmt::format("Unknown data type: {}", dataType));
}

Status outputRaw(const std::string& text, const std::string& outputFile, std::ostream& out) {
  return outputText(text, outputFile, out);
}

}  // namespace

bool namesUser(const std::string& dataType) { return dataType == "sleep"; }

Status handleDataRequest(const client::Client& c, const std::string& dataType,
                         const std::string& dateStr, int64_t days, const std::string& outputFile,
                         std::ostream& out) {
  // The date is checked before the kind.
  auto day = requestDay(dateStr, c.GetContext().Now().Local());
  if (!day) return Fail(day.error());
  auto kind = dataKinds().find(dataType);
  if (kind == dataKinds().end()) return Fail(fmt::format("Unknown data type: {}", dataType));
  auto result = kind->second(*day, days, c);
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

Status handleRawDataRequest(const client::Client& c, const std::string& dataType,
                            const std::string& dateStr, int64_t days, const std::string& outputFile,
                            std::ostream& out) {
  auto day = requestDay(dateStr, c.GetContext().Now().Local());
  if (!day) return Fail(day.error());
  auto path = dataPath(dataType, *day, days, c);
  if (!path) return Fail(path.error());
  auto failed = [&](const Error& e) {
    return Fail(Error::Wrap(fmt::format("Failed to get {} data: ", dataType), e));
  };
  auto body = c.GetRaw(*path);
  if (!body) {
    // A night the heart-rate variability service never measured is "not found".
    const Error& e = body.error();
    if (dataType != "hrv" || !e.Is(errors::Kind::APIError) || e.StatusCode() != 404) {
      return failed(e);
    }
    return outputRaw("null", outputFile, out);
  }
  return outputRaw(*body ? **body : "null", outputFile, out);
}

Status handleRawStatsRequest(const client::Client& c, const std::string& statsType,
                             const std::string& dateStr, int64_t days,
                             const std::string& outputFile, std::ostream& out) {
  auto day = requestDay(dateStr, c.GetContext().Now().Local());
  if (!day) return Fail(day.error());
  const stats::Kind* kind = stats::FindKind(statsType);
  if (kind == nullptr) return Fail(fmt::format("Unknown stats type: {}", statsType));
  // The same requests as a listing makes, in the same order; every page received is kept.
  std::vector<std::string> pages;  // newest first
  auto listed =
      stats::ListPages(*day, days, kind->pageSize,
                       [&](const types::Time& end, int64_t period) -> Result<stats::Entries> {
                         auto path = stats::PagePath(kind->path, end, period);
                         if (!path) return Fail(path.error());
                         auto body = c.GetRaw(*path);
                         if (!body) return Fail(body.error());
                         if (!*body) return stats::Entries{};
                         auto parsed = json::Parse(**body);
                         if (!parsed) return Fail(parsed.error());
                         pages.push_back(std::move(**body));
                         return stats::FlattenEntries(*parsed);
                       });
  if (!listed) {
    return Fail(Error::Wrap(fmt::format("Failed to get {} stats: ", statsType), listed.error()));
  }
  std::string text = "[";
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
    text += it == pages.rbegin() ? "\n" : ",\n";
    text += *it;
  }
  text += pages.empty() ? "]" : "\n]";
  return outputRaw(text, outputFile, out);
}

}  // namespace tether::cli
