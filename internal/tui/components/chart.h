#pragma once
// A series of numbers drawn as a small block of text: a title line, then a grid of `Height`
// rows and `Width` columns in which every plotted value is one "▇" in its own column, with the
// maximum and the minimum as labels on a left-hand axis (for a height above 3).

#include <optional>
#include <span>
#include <string>

#include "internal/tui/components/style.h"

namespace pacedeck::components {

class Chart {
 public:
  // Grids beyond these are cut to them: a chart taller or wider than any screen only costs
  // memory.
  static constexpr int kMaxWidth = 4096;
  static constexpr int kMaxHeight = 1024;

  int Width = 0;
  int Height = 0;
  // A view of the caller's values, which must outlive the chart; never copied or changed.
  std::span<const double> Data;
  std::string Title;
  // Where each value lies on the x-axis (the same length as Data), in the axis' own unit;
  // empty: the values are evenly spaced and the x-axis has no labels. Columns then cover equal
  // stretches of the axis, and a stretch without a finite value stays blank (a gap).
  std::span<const double> X;
  std::string XUnit;  // the label's unit, "min" or "km"
  double XScale = 1;  // X divided by this is in XUnit
  int Cursor = -1;    // a grid column marked for a readout; -1: none

  // The value shown in grid column `column` and where it lies (in XUnit, or its index without
  // an x-axis); none for a blank column.
  struct Point {
    double x = 0;
    double value = 0;
  };
  std::optional<Point> At(int column) const;

  // The rendered block: lines joined with "\n", padded with one blank column on either side
  // and to a rectangle. A negative width counts as 0; a height below 1 gives no grid rows.
  // Without a finite value the block is the title and ": no data". With an x-axis two lines
  // follow the grid: the axis and its labels (start, middle, end).
  // Values that are not finite (NaN, infinities) are left out of the range and not plotted;
  // their columns stay blank.
  std::string View() const;

 private:
  friend Chart NewChart(std::span<const double> data, int width, int height, std::string title);
  Style style_;
};

Chart NewChart(std::span<const double> data, int width, int height, std::string title);

}  // namespace pacedeck::components
