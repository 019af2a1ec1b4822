#include "internal/tui/keys.h"

#include "internal/tui/display_width.h"

namespace pacedeck::tui {

std::string KeyNameForRune(char32_t r) {
  switch (r) {
    case 0:
      return "ctrl+@";
    case 9:
      return "tab";
    case 13:
      return "enter";
    case 27:
      return "esc";
    case 28:
      return "ctrl+\\";
    case 29:
      return "ctrl+]";
    case 30:
      return "ctrl+^";
    case 31:
      return "ctrl+_";
    case 127:
      return "backspace";
    default:
      break;
  }
  if (r >= 1 && r <= 26) return std::string("ctrl+") + static_cast<char>('a' + (r - 1));
  std::string out;
  AppendUTF8(out, r);
  return out;
}

}  // namespace pacedeck::tui
