#pragma once
// Key presses and window sizes, the messages the terminal produces.

#include <string>

namespace pacedeck::tui {

// A key press in its text form: "a", "G", " ", "é", "enter", "esc", "tab", "backspace",
// "up", "down", "left", "right", "pgup", "pgdown", "home", "end", "delete", "f1", "ctrl+c",
// "alt+x", "shift+tab".
struct KeyMsg {
  std::string text;
  const std::string& String() const { return text; }
};

// A mouse event, with the cell it happened at (0-based, from the top left corner): a press of
// the left button, or a turn of the wheel. Double clicks are the screens' to tell.
struct MouseMsg {
  enum class Action { Press, WheelUp, WheelDown };
  Action action = Action::Press;
  int X = 0;
  int Y = 0;
};

// The terminal's size in cells; sent at start and after every resize.
struct WindowSizeMsg {
  int Width = 0;
  int Height = 0;
};

// Text form of a key read as a single code point from the terminal in raw mode (control
// characters become "ctrl+…", "enter", "tab", "esc", "backspace"; others their own UTF-8).
std::string KeyNameForRune(char32_t r);

}  // namespace pacedeck::tui
