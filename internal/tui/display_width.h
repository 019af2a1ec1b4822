#pragma once
// Terminal cell widths of UTF-8 text. Every layout decision (padding, joining, cutting lines)
// and the terminal back end measure through these functions, so what is laid out is what gets
// painted.
//
// Width rules, chosen to be the same on every terminal rather than to follow one:
// - East Asian wide and full-width characters and emoji shown as emoji by default: 2 cells.
// - Combining marks, zero-width joiners and variation selectors: 0 cells, drawn in the cell of
//   the character before them.
// - A one-cell character followed by U+FE0F (emoji presentation, e.g. "⚠️"): 2 cells. Terminals
//   disagree about this sequence (glibc's wcwidth and tmux give 1, many emulators draw 2), so
//   the back end paints it as the bare character plus a blank cell, which every terminal shows
//   at the same 2 cells.
// - Control characters: 0 cells; they are never painted.
// - Malformed UTF-8: each bad byte reads as U+FFFD, 1 cell.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pacedeck::tui {

// Reads one code point at `pos` and advances `pos`; a malformed sequence yields U+FFFD and
// advances by one byte.
char32_t DecodeRune(std::string_view s, size_t& pos);
void AppendUTF8(std::string& out, char32_t r);

// Cells of one code point taken alone: 0, 1 or 2.
int RuneWidth(char32_t r);
bool IsControl(char32_t r);

// One terminal cell group: a base character and the zero-width code points that follow it.
struct Cluster {
  std::string_view text;  // the bytes of the group
  int width = 0;          // cells
};
std::vector<Cluster> Clusters(std::string_view s);

// Cells of a whole text (no line breaks expected).
int DisplayWidth(std::string_view s);

}  // namespace pacedeck::tui
