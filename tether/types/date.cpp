#include "tether/types/date.h"

namespace tether::types {
namespace {

// Far beyond any real range, near enough to keep every year an int and every second an int64.
constexpr int64_t kMaxDayShift = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86400;

}  // namespace

std::string DateText(const Time& t) { return t.Format("%Y-%m-%d"); }

Result<Time> AddDays(const Time& t, int64_t days) {
  if (days > kMaxDayShift || days < -kMaxDayShift) return Fail("date out of range");
  // The offset is fixed, so whole days of seconds keep the time of day in that zone.
  return Time::FromUnix(t.Unix() + days * kSecondsPerDay, t.Nanosecond(), t.Offset());
}

}  // namespace tether::types
