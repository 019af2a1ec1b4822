#include "cmd/tether/day.h"

#include "tether/stats/paging.h"

namespace tether::cli {

Result<types::Time> requestDay(const std::string& dateStr) {
  if (dateStr.empty()) {
    auto yesterday = stats::AddDays(types::NowFunc()().Local(), -1);
    if (!yesterday) return Fail(yesterday.error());
    return *yesterday;
  }
  auto day = types::ParseDate(dateStr);
  if (!day) return Fail(Error::Wrap("Invalid date format: ", day.error()));
  return *day;
}

}  // namespace tether::cli
