#pragma once
// What a terminal of a given size shows of a frame. The ncurses back end paints exactly these
// cells and the fake terminal records them, so a test sees what the user would.
//
// A frame taller than the terminal loses its top lines, as the framework's renderer does: the
// status line at the bottom of a screen is the one that must stay in view. Each line is cut at
// the terminal's width; a wide character that would straddle the edge ends the line. Control
// characters (the escape that starts a terminal command, carriage returns, ...) and marks with
// no character to sit on are never painted.

#include <functional>
#include <string>
#include <vector>

#include "internal/tui/display_width.h"
#include "internal/tui/styled_text.h"

namespace pacedeck::tui {

struct PaintedCluster {
  int row = 0;
  int col = 0;
  const Span* span = nullptr;  // the look; points into the frame
  Cluster cluster;             // at least one cell wide
};

void Paint(const StyledText& frame, int cols, int rows,
           const std::function<void(const PaintedCluster&)>& put);

// The painted rows as plain text, top to bottom; no more than `rows` of them, none wider than
// `cols` cells.
std::vector<std::string> PaintedLines(const StyledText& frame, int cols, int rows);

}  // namespace pacedeck::tui
