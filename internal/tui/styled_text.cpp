#include "internal/tui/styled_text.h"

#include <algorithm>

#include "internal/tui/display_width.h"

namespace pacedeck::tui {

void Line::Append(Span span) {
  if (span.text.empty()) return;
  if (!spans.empty() && spans.back().SameLook(span)) {
    spans.back().text += span.text;
    return;
  }
  spans.push_back(std::move(span));
}

void Line::Append(const Line& other) {
  for (const Span& s : other.spans) Append(s);
}

int Line::Width() const {
  int w = 0;
  for (const Span& s : spans) w += DisplayWidth(s.text);
  return w;
}

std::string Line::Plain() const {
  std::string out;
  for (const Span& s : spans) out += s.text;
  return out;
}

StyledText StyledText::Styled(std::string_view text, Color fg, bool bold) {
  StyledText out;
  out.lines_.clear();
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    Line line;
    line.Append(Span{
        std::string(text.substr(start, nl == std::string_view::npos ? nl : nl - start)), fg, bold});
    out.lines_.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

StyledText::StyledText(std::string_view plain) : StyledText(Styled(plain, std::nullopt)) {}

StyledText StyledText::FromLines(std::vector<Line> lines) {
  StyledText out;
  if (!lines.empty()) out.lines_ = std::move(lines);
  return out;
}

StyledText& StyledText::operator+=(const StyledText& other) {
  lines_.back().Append(other.lines_.front());
  lines_.insert(lines_.end(), other.lines_.begin() + 1, other.lines_.end());
  return *this;
}

std::string StyledText::Plain() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines_[i].Plain();
  }
  return out;
}

int StyledText::Width() const {
  int w = 0;
  for (const Line& l : lines_) w = std::max(w, l.Width());
  return w;
}

Line TruncateLine(const Line& line, int width) {
  Line out;
  int used = 0;
  for (const Span& s : line.spans) {
    if (used >= width) break;
    const int w = DisplayWidth(s.text);
    if (used + w <= width) {
      out.Append(s);
      used += w;
      continue;
    }
    Span part{std::string(), s.fg, s.bold};
    for (const Cluster& c : Clusters(s.text)) {
      if (used + c.width > width) {
        used = width;
        break;
      }
      part.text += c.text;
      used += c.width;
    }
    out.Append(std::move(part));
  }
  return out;
}

Line PadLine(Line line, int width) {
  const int w = line.Width();
  if (w < width) line.Append(Span{std::string(static_cast<size_t>(width - w), ' '), {}, false});
  return line;
}

}  // namespace pacedeck::tui
