#pragma once
// The real terminal: ncursesw on standard input and output, painting on the terminal's normal
// screen (no alternate screen), no mouse.

#include <memory>

#include "internal/tui/terminal.h"

namespace pacedeck::tui {

std::unique_ptr<Terminal> NewCursesTerminal();

}  // namespace pacedeck::tui
