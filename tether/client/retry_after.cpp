#include "tether/client/retry_after.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace tether::client {
namespace {

constexpr std::chrono::seconds kLongestRepeatWait{60};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view header,
                                                    const types::Time& now) {
  header = Trim(header);
  if (header.empty()) return std::nullopt;
  if (std::all_of(header.begin(), header.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    // Anything past a year is as good as a year; the digits may be more than any integer holds.
    constexpr int64_t kYear = 366LL * 24 * 3600;
    if (header.size() > 9) return std::chrono::seconds(kYear);
    return std::chrono::seconds(std::min<int64_t>(std::stoll(std::string(header)), kYear));
  }
  // IMF-fixdate, the form the service sends ("Sun, 06 Nov 1994 08:49:37 GMT").
  std::string text(header);
  struct tm tm {};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  const int64_t at = timegm(&tm);
  const int64_t wait = at - now.Unix();
  return std::chrono::seconds(std::max<int64_t>(wait, 0));
}

std::chrono::milliseconds RetryDelay(std::string_view header, int repeat, const types::Time& now) {
  if (auto asked = ParseRetryAfter(header, now)) {
    return std::min<std::chrono::milliseconds>(*asked, kLongestRepeatWait);
  }
  return repeat == 0 ? std::chrono::seconds(2) : std::chrono::seconds(8);
}

}  // namespace tether::client
