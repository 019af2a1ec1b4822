#include "internal/tui/paint.h"

#include <algorithm>

namespace pacedeck::tui {

void Paint(const StyledText& frame, int cols, int rows,
           const std::function<void(const PaintedCluster&)>& put) {
  if (cols <= 0 || rows <= 0) return;
  const auto& lines = frame.lines();
  const size_t first =
      lines.size() > static_cast<size_t>(rows) ? lines.size() - static_cast<size_t>(rows) : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    const int row = static_cast<int>(i - first);
    int col = 0;
    for (const Span& span : lines[i].spans) {
      bool full = false;
      for (const Cluster& c : Clusters(span.text)) {
        if (c.width == 0) continue;
        if (col + c.width > cols) {
          full = true;
          break;
        }
        put(PaintedCluster{row, col, &span, c});
        col += c.width;
      }
      if (full) break;
    }
  }
}

std::vector<std::string> PaintedLines(const StyledText& frame, int cols, int rows) {
  const size_t shown = std::min(frame.lines().size(), static_cast<size_t>(std::max(rows, 0)));
  std::vector<std::string> out(cols > 0 ? shown : 0);
  Paint(frame, cols, rows, [&](const PaintedCluster& c) {
    // As the back end paints it: a malformed byte as U+FFFD, not as itself.
    std::string& line = out[static_cast<size_t>(c.row)];
    for (size_t pos = 0; pos < c.cluster.text.size();) {
      AppendUTF8(line, DecodeRune(c.cluster.text, pos));
    }
  });
  return out;
}

}  // namespace pacedeck::tui
