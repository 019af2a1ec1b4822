#pragma once
// A window of fixed size onto a longer text, scrolled by line, half page and page. Lines wider
// than the window are cut; there is no sideways scrolling.
//
// Keys: "up"/"k", "down"/"j" one line; "pgdown", " ", "f" a page down; "pgup", "b" a page up;
// "d"/"ctrl+d", "u"/"ctrl+u" half a page down and up.

#include "internal/tui/components/key_binding.h"
#include "internal/tui/components/style.h"
#include "internal/tui/msg.h"

namespace pacedeck::components {

struct ViewportKeyMap {
  KeyBinding PageDown;
  KeyBinding PageUp;
  KeyBinding HalfPageUp;
  KeyBinding HalfPageDown;
  KeyBinding Up;
  KeyBinding Down;
};
ViewportKeyMap DefaultViewportKeyMap();

class Viewport {
 public:
  Viewport(int width, int height);

  ViewportKeyMap KeyMap = DefaultViewportKeyMap();

  void SetContent(const StyledText& content);
  int Width() const { return width_; }
  int Height() const { return height_; }
  int YOffset() const { return yOffset_; }
  void SetYOffset(int offset);

  void LineDown(int n);
  void LineUp(int n);
  void GotoBottom() { SetYOffset(maxYOffset()); }

  tui::Cmd Update(const tui::Msg& msg);
  // Exactly `Height` lines of exactly `Width` cells; an empty line when the height is 0.
  StyledText View() const;

 private:
  int maxYOffset() const;

  int width_;
  int height_;
  int yOffset_ = 0;
  std::vector<tui::Line> lines_;
};

}  // namespace pacedeck::components
