#pragma once
// Text styles: colour, weight, padding, margins, a left border mark, a minimum width, and
// side-by-side joining. A style is a value; every setter returns a changed copy.
//
// Rendering follows one rule set: the style's colour and weight go to every span that has none
// of its own (text that is already coloured keeps its colour); padding comes next; a text of
// several lines (or with a width) is then made a rectangle by padding its lines with blanks on
// the right; then the border mark; margins last, the top and bottom margin lines being blanks
// as wide as the block. Tabs become four blanks. Text is never wrapped.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/tui/styled_text.h"

namespace pacedeck::components {

using tui::Color;
using tui::StyledText;

class Style {
 public:
  Style Foreground(uint8_t color) const;
  Style Bold(bool bold = true) const;
  // The smallest width of every line, padding included, border and margins not.
  Style Width(int width) const;

  Style Padding(int vertical, int horizontal) const;
  Style Padding(int top, int right, int bottom, int left) const;
  Style PaddingTop(int n) const;
  Style PaddingRight(int n) const;
  Style PaddingBottom(int n) const;
  Style PaddingLeft(int n) const;

  Style Margin(int top, int right, int bottom, int left) const;
  Style MarginTop(int n) const;
  Style MarginRight(int n) const;
  Style MarginBottom(int n) const;
  Style MarginLeft(int n) const;

  // A mark ("│") at the left of every line, in its own colour.
  Style BorderLeft(bool on = true) const;
  Style BorderLeftForeground(uint8_t color) const;

  Color GetForeground() const { return fg_; }
  int GetMarginLeft() const { return marginLeft_; }
  // Columns the style adds left and right of the text: padding, border, margins.
  int HorizontalFrameSize() const;

  StyledText Render(const StyledText& text) const;

  bool operator==(const Style&) const = default;

 private:
  Color fg_;
  bool bold_ = false;
  int width_ = 0;
  int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
  int marginTop_ = 0, marginRight_ = 0, marginBottom_ = 0, marginLeft_ = 0;
  bool border_ = false;
  Color borderFg_;
};

// Blocks side by side, tops aligned: every block is padded to its own widest line, and a block
// shorter than the tallest is continued with blank lines of its width.
StyledText JoinHorizontalTop(const std::vector<StyledText>& blocks);

// Cut to `width` cells, ending in "…" when something was cut off.
std::string TruncateWithTail(const std::string& text, int width);

}  // namespace pacedeck::components
