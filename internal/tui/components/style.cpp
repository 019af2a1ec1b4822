#include "internal/tui/components/style.h"

#include <algorithm>

#include "internal/tui/display_width.h"

namespace pacedeck::components {
namespace {

constexpr const char* kBorderMark = "│";

int nonNegative(int n) { return std::max(n, 0); }

tui::Span blanks(int n) { return tui::Span{std::string(static_cast<size_t>(n), ' '), {}, false}; }

std::string expandTabs(const std::string& s) {
  if (s.find('\t') == std::string::npos) return s;
  std::string out;
  for (char c : s) {
    if (c == '\t') {
      out += "    ";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Style Style::Foreground(uint8_t color) const {
  Style s = *this;
  s.fg_ = color;
  return s;
}

Style Style::Bold(bool bold) const {
  Style s = *this;
  s.bold_ = bold;
  return s;
}

Style Style::Width(int width) const {
  Style s = *this;
  s.width_ = nonNegative(width);
  return s;
}

Style Style::Padding(int vertical, int horizontal) const {
  return Padding(vertical, horizontal, vertical, horizontal);
}

Style Style::Padding(int top, int right, int bottom, int left) const {
  return PaddingTop(top).PaddingRight(right).PaddingBottom(bottom).PaddingLeft(left);
}

Style Style::PaddingTop(int n) const {
  Style s = *this;
  s.padTop_ = nonNegative(n);
  return s;
}
Style Style::PaddingRight(int n) const {
  Style s = *this;
  s.padRight_ = nonNegative(n);
  return s;
}
Style Style::PaddingBottom(int n) const {
  Style s = *this;
  s.padBottom_ = nonNegative(n);
  return s;
}
Style Style::PaddingLeft(int n) const {
  Style s = *this;
  s.padLeft_ = nonNegative(n);
  return s;
}

Style Style::Margin(int top, int right, int bottom, int left) const {
  return MarginTop(top).MarginRight(right).MarginBottom(bottom).MarginLeft(left);
}

Style Style::MarginTop(int n) const {
  Style s = *this;
  s.marginTop_ = nonNegative(n);
  return s;
}
Style Style::MarginRight(int n) const {
  Style s = *this;
  s.marginRight_ = nonNegative(n);
  return s;
}
Style Style::MarginBottom(int n) const {
  Style s = *this;
  s.marginBottom_ = nonNegative(n);
  return s;
}
Style Style::MarginLeft(int n) const {
  Style s = *this;
  s.marginLeft_ = nonNegative(n);
  return s;
}

Style Style::BorderLeft(bool on) const {
  Style s = *this;
  s.border_ = on;
  return s;
}

Style Style::BorderLeftForeground(uint8_t color) const {
  Style s = *this;
  s.borderFg_ = color;
  return s;
}

int Style::HorizontalFrameSize() const {
  return padLeft_ + padRight_ + (border_ ? 1 : 0) + marginLeft_ + marginRight_;
}

StyledText Style::Render(const StyledText& text) const {
  std::vector<tui::Line> out;
  out.reserve(text.lines().size() + static_cast<size_t>(padTop_ + padBottom_));
  for (int i = 0; i < padTop_; ++i) out.emplace_back();
  for (const tui::Line& line : text.lines()) {
    tui::Line styled;
    if (padLeft_ > 0) styled.Append(blanks(padLeft_));
    for (const tui::Span& span : line.spans) {
      styled.Append(tui::Span{expandTabs(span.text), span.fg ? span.fg : fg_, span.bold || bold_});
    }
    if (padRight_ > 0) styled.Append(blanks(padRight_));
    out.push_back(std::move(styled));
  }
  for (int i = 0; i < padBottom_; ++i) out.emplace_back();

  if (out.size() > 1 || width_ > 0) {
    int widest = width_;
    for (const tui::Line& l : out) widest = std::max(widest, l.Width());
    for (tui::Line& l : out) l = tui::PadLine(std::move(l), widest);
  }

  if (border_) {
    for (tui::Line& l : out) {
      tui::Line marked;
      marked.Append(tui::Span{kBorderMark, borderFg_, false});
      marked.Append(l);
      l = std::move(marked);
    }
  }

  if (marginLeft_ > 0 || marginRight_ > 0) {
    for (tui::Line& l : out) {
      tui::Line m;
      if (marginLeft_ > 0) m.Append(blanks(marginLeft_));
      m.Append(l);
      if (marginRight_ > 0) m.Append(blanks(marginRight_));
      l = std::move(m);
    }
  }
  if (marginTop_ > 0 || marginBottom_ > 0) {
    int widest = 0;
    for (const tui::Line& l : out) widest = std::max(widest, l.Width());
    tui::Line blank;
    blank.Append(blanks(widest));
    out.insert(out.begin(), static_cast<size_t>(marginTop_), blank);
    out.insert(out.end(), static_cast<size_t>(marginBottom_), blank);
  }
  return StyledText::FromLines(std::move(out));
}

StyledText JoinHorizontalTop(const std::vector<StyledText>& blocks) {
  if (blocks.empty()) return {};
  int height = 0;
  std::vector<int> widths;
  for (const StyledText& b : blocks) {
    height = std::max(height, b.Height());
    widths.push_back(b.Width());
  }
  std::vector<tui::Line> out(static_cast<size_t>(height));
  for (size_t j = 0; j < blocks.size(); ++j) {
    const auto& lines = blocks[j].lines();
    for (size_t i = 0; i < out.size(); ++i) {
      tui::Line part = i < lines.size() ? lines[i] : tui::Line{};
      out[i].Append(tui::PadLine(std::move(part), widths[j]));
    }
  }
  return StyledText::FromLines(std::move(out));
}

std::string TruncateWithTail(const std::string& text, int width) {
  if (tui::DisplayWidth(text) <= width) return text;
  if (width <= 0) return {};
  static const std::string kTail = "…";
  std::string out;
  int used = 0;
  for (const tui::Cluster& c : tui::Clusters(text)) {
    if (used + c.width > width - 1) break;
    out += c.text;
    used += c.width;
  }
  return out + kTail;
}

}  // namespace pacedeck::components
