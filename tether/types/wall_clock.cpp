#include "tether/types/wall_clock.h"

namespace tether::types {

std::optional<int32_t> TwinOffset(const Time& wallAsUTC, const Time& gmt) {
  if (wallAsUTC.Nanosecond() != gmt.Nanosecond()) return std::nullopt;
  const int64_t diff = wallAsUTC.Unix() - gmt.Unix();
  if (diff % 60 != 0 || diff > kMaxZoneOffset || diff < -kMaxZoneOffset) return std::nullopt;
  return static_cast<int32_t>(diff);
}

Time AtOffset(const Time& wallAsUTC, int32_t offset) {
  return Time::FromUnix(wallAsUTC.Unix() - offset, wallAsUTC.Nanosecond(), offset);
}

std::string ZonelessText(const Time& wallAsUTC) {
  std::string s = wallAsUTC.UTC().RFC3339();
  if (!s.empty() && s.back() == 'Z') s.pop_back();
  return s;
}

}  // namespace tether::types
