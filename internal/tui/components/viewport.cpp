#include "internal/tui/components/viewport.h"

#include <algorithm>

#include "internal/tui/keys.h"

namespace pacedeck::components {

ViewportKeyMap DefaultViewportKeyMap() {
  ViewportKeyMap k;
  k.PageDown = {{"pgdown", " ", "f"}, "f/pgdn", "page down"};
  k.PageUp = {{"pgup", "b"}, "b/pgup", "page up"};
  k.HalfPageUp = {{"u", "ctrl+u"}, "u", "½ page up"};
  k.HalfPageDown = {{"d", "ctrl+d"}, "d", "½ page down"};
  k.Up = {{"up", "k"}, "↑/k", "up"};
  k.Down = {{"down", "j"}, "↓/j", "down"};
  return k;
}

Viewport::Viewport(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {}

void Viewport::SetContent(const StyledText& content) {
  lines_ = content.lines();
  if (yOffset_ > maxYOffset()) GotoBottom();
}

int Viewport::maxYOffset() const { return std::max(0, static_cast<int>(lines_.size()) - height_); }

void Viewport::SetYOffset(int offset) { yOffset_ = std::clamp(offset, 0, maxYOffset()); }

void Viewport::LineDown(int n) {
  if (n > 0) SetYOffset(yOffset_ + n);
}

void Viewport::LineUp(int n) {
  if (n > 0) SetYOffset(yOffset_ - n);
}

tui::Cmd Viewport::Update(const tui::Msg& msg) {
  const auto* key = msg.As<tui::KeyMsg>();
  if (key == nullptr) return {};
  if (KeyMap.PageDown.Matches(*key)) {
    LineDown(height_);
  } else if (KeyMap.PageUp.Matches(*key)) {
    LineUp(height_);
  } else if (KeyMap.HalfPageDown.Matches(*key)) {
    LineDown(height_ / 2);
  } else if (KeyMap.HalfPageUp.Matches(*key)) {
    LineUp(height_ / 2);
  } else if (KeyMap.Down.Matches(*key)) {
    LineDown(1);
  } else if (KeyMap.Up.Matches(*key)) {
    LineUp(1);
  }
  return {};
}

StyledText Viewport::View() const {
  if (height_ == 0) return {};
  std::vector<tui::Line> out;
  out.reserve(static_cast<size_t>(height_));
  for (int i = 0; i < height_; ++i) {
    const auto at = static_cast<size_t>(yOffset_ + i);
    tui::Line line = at < lines_.size() ? tui::TruncateLine(lines_[at], width_) : tui::Line{};
    out.push_back(tui::PadLine(std::move(line), width_));
  }
  return StyledText::FromLines(std::move(out));
}

}  // namespace pacedeck::components
