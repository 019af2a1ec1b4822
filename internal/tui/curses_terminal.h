#pragma once
// The real terminal: ncursesw on standard input and output, painting on the terminal's normal
// screen (no alternate screen), no mouse.

#include <memory>

#include "internal/tui/terminal.h"

namespace pacedeck::tui {

// Without `color` (the user's NO_COLOR) only weight is painted, never a colour.
std::unique_ptr<Terminal> NewCursesTerminal(bool color = true);

}  // namespace pacedeck::tui
