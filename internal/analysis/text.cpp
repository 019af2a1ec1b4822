/*
 * Cleans text one UTF-8 sequence at a time and cuts it by bytes without splitting a character.
 */
#include "internal/analysis/text.h"

#include <cstdint>

#include "tether/utils/printable.h"

namespace pacedeck::analysis {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string CleanText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    const size_t n = tether::utils::Utf8Sequence(s.substr(i), cp);
    if (n == 0) {
      out += kReplacement;
      // Skipping a single byte keeps a valid character that follows a bad one.
      ++i;
      continue;
    }
    if (cp == '\t') {
      out += ' ';
    } else if (cp == '\n' || (cp >= 0x20 && cp != 0x7F && (cp < 0x80 || cp > 0x9F))) {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string Shorten(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  // s[n] is the first byte left out: "aü" with max 2 steps back to 1, keeping "a".
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n)) + "…";
}

}  // namespace pacedeck::analysis
