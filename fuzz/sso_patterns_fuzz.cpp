// The three SSO page extractors on arbitrary pages, against a plain reading of each pattern
// written out by hand: leftmost match first, "." any byte but a line break, "+?" shortest.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tether/sso/patterns.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// <title>(.+?)</title>
std::string title(std::string_view s) {
  constexpr std::string_view kOpen = "<title>", kClose = "</title>";
  for (size_t p = s.find(kOpen); p != npos; p = s.find(kOpen, p + 1)) {
    const size_t from = p + kOpen.size();
    const size_t close = s.find(kClose, from + 1);
    const size_t brk = s.find('\n', from);
    if (close != npos && (brk == npos || brk >= close))
      return std::string(s.substr(from, close - from));
  }
  return {};
}

// embed\?ticket=([^"]+)"
std::string ticket(std::string_view s) {
  constexpr std::string_view kStart = "embed?ticket=";
  for (size_t p = s.find(kStart); p != npos; p = s.find(kStart, p + 1)) {
    const size_t from = p + kStart.size();
    const size_t quote = s.find('"', from);
    if (quote != npos && quote > from) return std::string(s.substr(from, quote - from));
  }
  return {};
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// name="_csrf"\s+value="(.+?)"
std::string csrf(std::string_view s) {
  constexpr std::string_view kName = "name=\"_csrf\"", kValue = "value=\"";
  for (size_t p = s.find(kName); p != npos; p = s.find(kName, p + 1)) {
    size_t at = p + kName.size();
    const size_t blanks = at;
    while (at < s.size() && blank(s[at])) ++at;
    if (at == blanks || s.substr(at, kValue.size()) != kValue) continue;
    const size_t from = at + kValue.size();
    const size_t quote = s.find('"', from + 1);
    const size_t brk = s.find('\n', from);
    if (from < s.size() && quote != npos && (brk == npos || brk >= quote)) {
      return std::string(s.substr(from, quote - from));
    }
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tether::sso;
  std::string_view html(reinterpret_cast<const char*>(data), size);
  if (extractTitle(html) != title(html)) std::abort();
  if (extractTicket(html) != ticket(html)) std::abort();
  if (extractCSRFToken(html) != csrf(html)) std::abort();
  return 0;
}
