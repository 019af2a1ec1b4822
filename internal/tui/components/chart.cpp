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

namespace {

// The value each grid column shows: without an x-axis `width` samples spread evenly over the
// values (every value when they fit); with one, the first finite value whose x falls in the
// column's stretch of the axis.
struct Columns {
  std::vector<double> value;  // NaN: blank
  std::vector<double> x;      // where the column's value lies
};

Columns columnsOf(std::span<const double> data, std::span<const double> xs, int width,
                  double scale) {
  Columns c;
  const size_t n = data.size();
  const double nan = std::nan("");
  if (xs.size() == n && n > 0) {
    std::optional<double> lo, hi;
    for (size_t i = 0; i < n; ++i) {
      if (!std::isfinite(xs[i])) continue;
      lo = lo ? std::min(*lo, xs[i]) : xs[i];
      hi = hi ? std::max(*hi, xs[i]) : xs[i];
    }
    if (lo) {
      c.value.assign(static_cast<size_t>(width), nan);
      c.x.resize(static_cast<size_t>(width));
      const double span = *hi - *lo;
      for (int col = 0; col < width; ++col) c.x[col] = (*lo + span * col / width) / scale;
      for (size_t i = 0; i < n && width > 0; ++i) {
        if (!std::isfinite(xs[i]) || !std::isfinite(data[i])) continue;
        auto col = span > 0 ? static_cast<int>((xs[i] - *lo) / span * width) : 0;
        col = std::clamp(col, 0, width - 1);
        if (std::isnan(c.value[col])) {
          c.value[col] = data[i];
          c.x[col] = xs[i] / scale;
        }
      }
      return c;
    }
  }
  if (static_cast<size_t>(width) < n) {
    // Width 0 plots nothing; the ratio is not needed then.
    const double ratio = width == 0 ? 0 : static_cast<double>(n) / width;
    for (int i = 0; i < width; ++i) {
      auto index = static_cast<size_t>(i * ratio);
      if (index >= n) index = n - 1;
      c.value.push_back(data[index]);
      c.x.push_back(static_cast<double>(index));
    }
  } else {
    c.value.assign(data.begin(), data.end());
    for (size_t i = 0; i < n; ++i) c.x.push_back(static_cast<double>(i));
  }
  return c;
}

std::string axisNumber(double v) {
  if (std::fabs(v) >= 100 || v == std::floor(v)) return fmt::sprintf("%.0f", v);
  return fmt::sprintf("%.1f", v);
}

// Number of characters of a text of blanks, digits, signs and the few marks used here.
int columnsIn(const std::string& s) {
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::optional<Chart::Point> Chart::At(int column) const {
  const int width = std::clamp(Width, 0, kMaxWidth);
  if (column < 0 || column >= width) return std::nullopt;
  const Columns c = columnsOf(Data, X, width, XScale > 0 ? XScale : 1);
  if (static_cast<size_t>(column) >= c.value.size()) return std::nullopt;
  const double v = c.value[static_cast<size_t>(column)];
  if (!std::isfinite(v)) return std::nullopt;
  return Point{c.x[static_cast<size_t>(column)], v};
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
  if (!min) return style_.Render(Title + ": no data").Plain();

  const int width = std::clamp(Width, 0, kMaxWidth);
  const int height = std::min(Height, kMaxHeight);
  const bool axis = X.size() == Data.size() && !X.empty();
  const Columns points = columnsOf(Data, X, width, XScale > 0 ? XScale : 1);

  // rowOf[i]: the row that column i is marked in, or -1.
  std::vector<int> rowOf(points.value.size(), -1);
  if (height >= 1) {
    for (size_t i = 0; i < points.value.size(); ++i) {
      const double v = points.value[i];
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
      } else if (col == Cursor) {
        s += "┊";
      } else {
        s += ' ';
      }
    }
    return s;
  };

  std::string grid;
  if (height > 3) {
    // The axis stands one column right of the widest label, in every row.
    const std::string top = fmt::sprintf("%5.1f", *max), bottom = fmt::sprintf("%5.1f", *min);
    const int label = std::max(columnsIn(top), columnsIn(bottom));
    const std::string pad(static_cast<size_t>(label), ' ');
    grid += fmt::sprintf("%*s ┤ %s", label, top, rowText(0)) + "\n";
    for (int row = 1; row <= height - 2; ++row) grid += pad + " │ " + rowText(row) + "\n";
    grid += fmt::sprintf("%*s ┤ %s", label, bottom, rowText(height - 1));
    if (axis && width > 0) {
      std::string rule;
      for (int col = 0; col < width; ++col) rule += col == Cursor ? "┴" : "─";
      grid += "\n" + pad + " └─" + rule;
      // Start, middle and end of the axis under their columns, where they fit.
      const double scale = XScale > 0 ? XScale : 1;
      double lo = 0, hi = 0;
      bool first = true;
      for (double x : X) {
        if (!std::isfinite(x)) continue;
        lo = first ? x : std::min(lo, x);
        hi = first ? x : std::max(hi, x);
        first = false;
      }
      std::string labels(static_cast<size_t>(width), ' ');
      auto place = [&](int col, const std::string& text, bool alignRight) {
        int at = alignRight ? col - static_cast<int>(text.size()) + 1 : col;
        at = std::clamp(at, 0, std::max(0, width - static_cast<int>(text.size())));
        if (at + static_cast<int>(text.size()) > width) return;
        for (size_t k = 0; k < text.size(); ++k) {
          if (labels[static_cast<size_t>(at) + k] != ' ') return;
        }
        labels.replace(static_cast<size_t>(at), text.size(), text);
      };
      place(0, axisNumber(lo / scale), false);
      const std::string end = axisNumber(hi / scale) + " " + XUnit;
      place(width - 1, end, true);
      const std::string mid = axisNumber((lo + hi) / 2 / scale);
      place(width / 2 - static_cast<int>(mid.size()) / 2, " " + mid + " ", false);
      grid += "\n" + pad + "   " + labels;
    }
  } else {
    for (int row = 0; row < height; ++row) grid += rowText(row) + "\n";
  }
  return style_.Render(fmt::format("{}\n{}", Title, grid)).Plain();
}

}  // namespace pacedeck::components
