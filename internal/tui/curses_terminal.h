#pragma once
// The real terminal: ncursesw on standard input and output, painting on the terminal's normal
// screen (no alternate screen), with the terminal's mouse reporting when asked for.

#include <memory>

#include "internal/tui/terminal.h"

namespace pacedeck::tui {

// Without `color` (the user's NO_COLOR) only weight is painted, never a colour. With `mouse`
// the wheel and the left button come as MouseMsg.
std::unique_ptr<Terminal> NewCursesTerminal(bool color = true, bool mouse = false);

}  // namespace pacedeck::tui
