#include "internal/tui/components/chart.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace pacedeck::components {
namespace {

constexpr const char* kMark = "▇";

// Row level of `v` in [0, height - 1]; computed as quotient first, then product.
int levelOf(double v, double min, double max, int height) {
  const double span = max - min;
  // A span too wide for a double: halve every term, which keeps the quotient.
  const double q = std::isfinite(span) ? (v - min) / span : (v / 2 - min / 2) / (max / 2 - min / 2);
  const double level = (height - 1) * q;
  if (!(level >= 0)) return 0;
  if (level >= height) return height - 1;
  return std::min(static_cast<int>(level), height - 1);
}

}  // namespace

Chart NewChart(std::span<const double> data, int width, int height, std::string title) {
  Chart c;
  c.Data = data;
  c.Width = width;
  c.Height = height;
  c.Title = std::move(title);
  c.style_ = Style().Padding(0, 1);
  return c;
}

std::string Chart::View() const {
  std::optional<double> min, max;
  for (double v : Data) {
    if (!std::isfinite(v)) continue;
    if (!min) {
      min = max = v;
      continue;
    }
    if (*min > v) min = v;
    if (v > *max) max = v;
  }
  if (!min) return style_.Render("No data available").Plain();

  const int width = std::clamp(Width, 0, kMaxWidth);
  const int height = std::min(Height, kMaxHeight);
  const size_t n = Data.size();

  // The points: every value, or `width` samples spread evenly over them.
  std::vector<double> points;
  if (static_cast<size_t>(width) < n) {
    // Width 0 plots nothing; the ratio is not needed then.
    const double ratio = width == 0 ? 0 : static_cast<double>(n) / width;
    points.reserve(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) {
      auto index = static_cast<size_t>(i * ratio);
      if (index >= n) index = n - 1;
      points.push_back(Data[index]);
    }
  } else {
    points.assign(Data.begin(), Data.end());
  }

  // rowOf[i]: the row that column i is marked in, or -1.
  std::vector<int> rowOf(points.size(), -1);
  if (height >= 1) {
    for (size_t i = 0; i < points.size(); ++i) {
      const double v = points[i];
      if (!std::isfinite(v)) continue;
      if (*max != *min) {
        rowOf[i] = height - 1 - levelOf(v, *min, *max, height);
      } else {
        const int row = height / 2;
        rowOf[i] = row < height ? row : height - 1;
      }
    }
  }
  auto rowText = [&](int row) {
    std::string s;
    s.reserve(static_cast<size_t>(width) + 2);
    for (int col = 0; col < width; ++col) {
      if (static_cast<size_t>(col) < rowOf.size() && rowOf[static_cast<size_t>(col)] == row) {
        s += kMark;
      } else {
        s += ' ';
      }
    }
    return s;
  };

  std::string grid;
  if (height > 3) {
    grid += fmt::sprintf("%5.1f ┤ %s", *max, rowText(0)) + "\n";
    for (int row = 1; row <= height - 2; ++row) grid += "     │ " + rowText(row) + "\n";
    grid += fmt::sprintf("%5.1f ┤ %s", *min, rowText(height - 1));
  } else {
    for (int row = 0; row < height; ++row) grid += rowText(row) + "\n";
  }
  return style_.Render(fmt::format("{}\n{}", Title, grid)).Plain();
}

}  // namespace pacedeck::components
