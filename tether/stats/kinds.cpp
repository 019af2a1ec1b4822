#include "tether/stats/kinds.h"

#include <array>

#include "tether/client/client.h"
#include "tether/utils/end_date.h"

namespace tether::stats {
namespace {

// The members each kind's entries carry, for reference:
//   steps: calendar_date, total_steps, total_distance, step_goal
//   stress: calendar_date, overall_stress_level, {rest,low,medium,high}_stress_duration
//   hydration: calendar_date, total_water_ml
//   intensity: calendar_date, moderate_intensity, vigorous_intensity
//   sleep: calendar_date, total_sleep_time, {rem,deep,light}_sleep_time, awake_time,
//          sleep_score, sleep_start_timestamp, sleep_end_timestamp
//   hrv: calendar_date, resting_hr, hrv
constexpr std::array kKinds = {
    Kind{"steps", "/usersummary-service/stats/steps/daily/{start}/{end}", 28},
    Kind{"stress", "/usersummary-service/stats/stress/daily/{start}/{end}", 28},
    Kind{"hydration", "/usersummary-service/stats/hydration/daily/{start}/{end}", 28},
    Kind{"intensity", "/usersummary-service/stats/intensity_minutes/daily/{start}/{end}", 28},
    Kind{"sleep", "/usersummary-service/stats/sleep/daily/{start}/{end}", 28},
    Kind{"hrv", "/usersummary-service/stats/hrv/daily/{start}/{end}", 28},
};

Result<Entries> fetchPage(const Kind& kind, const types::Time& end, int64_t period,
                          const client::Client& c) {
  auto path = PagePath(kind.path, end, period);
  if (!path) return Fail(path.error());
  auto answer = c.ConnectAPI(*path, "GET");
  if (!answer) return Fail(answer.error());
  return FlattenEntries(*answer);
}

}  // namespace

std::span<const Kind> Kinds() { return kKinds; }

const Kind* FindKind(std::string_view name) {
  for (const Kind& k : kKinds) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

Result<Entries> List(const Kind& kind, const types::Time& end, int64_t period,
                     const client::Client& c) {
  const types::Time last = utils::FormatEndDate(end, [&c] { return c.GetContext().Now(); });
  return ListPages(last, period, kind.pageSize, [&](const types::Time& page_end, int64_t days) {
    return fetchPage(kind, page_end, days, c);
  });
}

}  // namespace tether::stats
