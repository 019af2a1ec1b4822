#pragma once
// Text that came from outside (the AI service, a stored analysis file) made safe to print on a
// terminal and to keep as UTF-8.

#include <string>
#include <string_view>

namespace pacedeck::analysis {

// Invalid UTF-8 becomes U+FFFD; control characters (C0 but line feed, DEL, C1) are dropped,
// except a tab, which becomes a blank, and a carriage return before a line feed, which goes.
std::string CleanText(std::string_view s);

// `s` cut to at most `max` bytes at a character boundary, with "…" when it was cut.
std::string Shorten(std::string_view s, size_t max);

}  // namespace pacedeck::analysis
