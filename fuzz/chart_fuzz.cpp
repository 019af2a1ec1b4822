// The text chart on arbitrary series (raw doubles, so NaN and infinities come up), any width
// the detail screen can hand it (half a terminal width less 4, negative included) and heights
// around the screen's 4. The block is always a rectangle of the expected number of lines, and
// no column holds more than one mark.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "internal/tui/components/chart.h"
#include "internal/tui/display_width.h"

namespace {

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t at = s.find('\n');
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

size_t count(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pacedeck::components;
  fuzzing::Reader in(data, size);
  // A terminal is at most 65535 columns wide: widths from -4 to 32763.
  int width = in.Take<uint16_t>() / 2 - 4;
  const int height = in.Take<int8_t>();
  // Tall and wide at once only slows the search down: the grid is linear in both.
  if (height > 16) width = std::min(width, 256);
  const size_t titleLen = in.Take<uint8_t>() % 32;
  std::string title(in.Rest().substr(0, titleLen));
  for (char& c : title)
    if (c == '\n') c = ' ';
  const std::string_view raw = in.Rest().substr(title.size());
  std::vector<double> series(raw.size() / sizeof(double));
  if (!series.empty()) std::memcpy(series.data(), raw.data(), series.size() * sizeof(double));

  Chart chart = NewChart(series, width, height, title);
  const std::string view = chart.View();
  const auto rows = lines(view);

  bool finite = false;
  for (double v : series) finite = finite || std::isfinite(v);
  // The labelled grid has no line break after its last row; the bare one (three rows or
  // fewer, none included) ends each row with one, which leaves an empty last line.
  size_t expected = 1;
  if (finite) {
    expected =
        height > 3 ? 1 + static_cast<size_t>(height) : static_cast<size_t>(2 + std::max(height, 0));
  }
  if (rows.size() != expected) std::abort();
  const int w = pacedeck::tui::DisplayWidth(rows[0]);
  for (auto r : rows)
    if (pacedeck::tui::DisplayWidth(r) != w) std::abort();
  const size_t cols = static_cast<size_t>(std::clamp(width, 0, Chart::kMaxWidth));
  // The title is shown with data and without ("T: no data").
  const size_t marks = count(view, "▇") - count(title, "▇");
  if (marks > std::min(cols, series.size())) std::abort();
  return 0;
}
