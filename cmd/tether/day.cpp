#include "cmd/tether/day.h"

#include "tether/types/date.h"

namespace tether::cli {

Result<types::Time> requestDay(const std::string& dateStr, const types::Time& now) {
  if (dateStr.empty()) {
    auto yesterday = types::AddDays(now, -1);
    if (!yesterday) return Fail(yesterday.error());
    return *yesterday;
  }
  auto day = types::ParseDate(dateStr);
  if (!day) return Fail(Error::Wrap("Invalid date format: ", day.error()));
  return *day;
}

}  // namespace tether::cli
