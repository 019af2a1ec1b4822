#pragma once
// Text from outside (a service's names and pages, a file) made safe for one line on a terminal
// or in a log: nothing in it can move the cursor, change colours or start a line of its own.

#include <string>
#include <string_view>

namespace tether::utils {

// Every control character (C0, DEL, C1, the Unicode line and paragraph separators) and every
// byte that is not part of valid UTF-8 replaced by `with`, but a tab or a line break by a
// blank; everything else kept as it is.
std::string ReplaceControls(std::string_view text, std::string_view with = "\xEF\xBF\xBD");

// Length of the valid UTF-8 sequence at the start of `s` (its code point in `cp`), 0 if none.
size_t Utf8Sequence(std::string_view s, char32_t& cp);

// Whether `r` is a control character in the sense above.
bool IsControlCharacter(char32_t r);

}  // namespace tether::utils
