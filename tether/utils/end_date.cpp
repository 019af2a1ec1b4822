#include "tether/utils/end_date.h"

#include <string>
#include <string_view>

namespace tether::utils {
namespace {

types::Time parseText(std::string_view s) {
  auto t = types::ParseDate(s);
  return t ? *t : types::Time();
}

}  // namespace

types::Time FormatEndDate(const std::any& end, const types::Clock& clock) {
  if (const auto* t = std::any_cast<types::Time>(&end)) return *t;
  if (const auto* s = std::any_cast<std::string>(&end)) return parseText(*s);
  if (const auto* sv = std::any_cast<std::string_view>(&end)) return parseText(*sv);
  if (const auto* cs = std::any_cast<const char*>(&end); cs != nullptr && *cs != nullptr) {
    return parseText(*cs);
  }
  constexpr int64_t kDay = 86400;
  int64_t sec = (clock ? clock() : types::SystemNow()).Unix();
  int64_t day = sec / kDay - (sec % kDay < 0 ? 1 : 0);
  return types::Time::FromUnix(day * kDay);
}

}  // namespace tether::utils
