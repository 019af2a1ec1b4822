#pragma once
// Styled text: what every view returns. Lines of spans, each span with its own foreground
// colour (a 256-colour palette index) and weight. It carries no escape codes; only the
// terminal back end turns it into paint.
//
// A StyledText behaves like a string with line breaks: it always has at least one line, the
// text "a\n" has two lines ("a" and ""), and appending joins the last line of the left side
// with the first line of the right side.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pacedeck::tui {

using Color = std::optional<uint8_t>;

struct Span {
  std::string text;  // UTF-8, never a line break
  Color fg;
  bool bold = false;

  bool SameLook(const Span& o) const { return fg == o.fg && bold == o.bold; }
  bool operator==(const Span&) const = default;
};

struct Line {
  std::vector<Span> spans;

  // Appends a span, merging it into the last one when they look the same; empty spans vanish.
  void Append(Span span);
  void Append(const Line& other);
  int Width() const;  // terminal cells
  std::string Plain() const;
  bool operator==(const Line&) const = default;
};

class StyledText {
 public:
  StyledText() : lines_(1) {}
  // Plain text, split at "\n".
  StyledText(std::string_view plain);  // NOLINT(google-explicit-constructor): reads like a string
  StyledText(const char* plain) : StyledText(std::string_view(plain)) {}
  StyledText(const std::string& plain) : StyledText(std::string_view(plain)) {}
  // `text` (split at "\n") with one look on every line.
  static StyledText Styled(std::string_view text, Color fg, bool bold = false);
  static StyledText FromLines(std::vector<Line> lines);

  const std::vector<Line>& lines() const { return lines_; }
  std::vector<Line>& lines() { return lines_; }

  StyledText& operator+=(const StyledText& other);
  friend StyledText operator+(StyledText a, const StyledText& b) { return a += b; }

  // Lines joined with "\n", looks dropped.
  std::string Plain() const;
  int Width() const;  // the widest line, in cells
  int Height() const { return static_cast<int>(lines_.size()); }
  bool operator==(const StyledText&) const = default;

 private:
  std::vector<Line> lines_;  // never empty
};

// The first `width` cells of a line; a wide character that would straddle the edge is left
// out.
Line TruncateLine(const Line& line, int width);
// `line` padded with blanks on the right to `width` cells.
Line PadLine(Line line, int width);

}  // namespace pacedeck::tui
