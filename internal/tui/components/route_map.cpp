#include "internal/tui/components/route_map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pacedeck::components {
namespace {

constexpr double kPi = 3.14159265358979323846;

bool usable(const GeoPoint& p) {
  return std::isfinite(p.lat) && std::isfinite(p.lon) && std::fabs(p.lat) <= 90 &&
         std::fabs(p.lon) <= 180;
}

// The bit of dot (dx, dy) of a cell, in the braille pattern's own order.
unsigned char dotBit(int dx, int dy) {
  static constexpr unsigned char kBits[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
  return kBits[dx][dy];
}

struct Dot {
  int x, y;
};

}  // namespace

std::optional<RouteRaster> RasterizeRoute(std::span<const GeoPoint> track, int width, int height,
                                          std::optional<size_t> mark) {
  if (width <= 0 || height <= 0) return std::nullopt;
  RouteRaster r;
  r.width = width;
  r.height = height;
  // Usable points with their index, thinned evenly, the last one always kept.
  std::vector<size_t> kept;
  for (size_t i = 0; i < track.size(); ++i) {
    if (usable(track[i])) {
      kept.push_back(i);
    } else {
      ++r.dropped;
    }
  }
  if (kept.empty()) return std::nullopt;
  if (kept.size() > kMaxRoutePoints) {
    std::vector<size_t> thin;
    const double step = static_cast<double>(kept.size() - 1) / (kMaxRoutePoints - 1);
    for (size_t k = 0; k < kMaxRoutePoints; ++k)
      thin.push_back(kept[static_cast<size_t>(std::llround(static_cast<double>(k) * step))]);
    if (mark) {
      // The marked point stays, in its place.
      auto at = std::lower_bound(kept.begin(), kept.end(), *mark);
      if (at != kept.end() && *at == *mark) {
        auto pos = std::lower_bound(thin.begin(), thin.end(), *mark);
        if (pos == thin.end() || *pos != *mark) {
          if (pos == thin.end()) --pos;
          *pos = *mark;
        }
      }
    }
    kept = std::move(thin);
  }
  // Longitudes unwrapped, so that a step across the antimeridian is a short one.
  std::vector<double> lon(kept.size()), lat(kept.size());
  for (size_t k = 0; k < kept.size(); ++k) {
    lat[k] = track[kept[k]].lat;
    lon[k] = track[kept[k]].lon;
    if (k > 0) {
      while (lon[k] - lon[k - 1] > 180) lon[k] -= 360;
      while (lon[k] - lon[k - 1] < -180) lon[k] += 360;
    }
  }
  const auto [latMin, latMax] = std::minmax_element(lat.begin(), lat.end());
  const auto [lonMin, lonMax] = std::minmax_element(lon.begin(), lon.end());
  const double shrink = std::cos((*latMin + *latMax) / 2 * kPi / 180);
  const double spanX = (*lonMax - *lonMin) * shrink, spanY = *latMax - *latMin;
  const int dotsW = width * 2, dotsH = height * 4;
  double scale = 0;
  if (spanX > 0 || spanY > 0) {
    scale = std::min(spanX > 0 ? (dotsW - 1) / spanX : INFINITY,
                     spanY > 0 ? (dotsH - 1) / spanY : INFINITY);
  }
  // Centred in the box.
  const double offX = (dotsW - 1 - spanX * scale) / 2, offY = (dotsH - 1 - spanY * scale) / 2;
  auto dotOf = [&](size_t k) {
    const int x = static_cast<int>(std::lround(offX + (lon[k] - *lonMin) * shrink * scale));
    const int y = static_cast<int>(std::lround(offY + (*latMax - lat[k]) * scale));
    return Dot{std::clamp(x, 0, dotsW - 1), std::clamp(y, 0, dotsH - 1)};
  };
  r.cells.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  auto cellOf = [&](Dot d) { return (d.y / 4) * width + d.x / 2; };
  auto set = [&](Dot d) { r.cells[static_cast<size_t>(cellOf(d))] |= dotBit(d.x % 2, d.y % 4); };
  Dot prev = dotOf(0);
  set(prev);
  for (size_t k = 1; k < kept.size(); ++k) {
    const Dot next = dotOf(k);
    // Bresenham's line from prev to next.
    int x = prev.x, y = prev.y;
    const int dx = std::abs(next.x - x), dy = -std::abs(next.y - y);
    const int sx = x < next.x ? 1 : -1, sy = y < next.y ? 1 : -1;
    int e = dx + dy;
    for (;;) {
      set(Dot{x, y});
      if (x == next.x && y == next.y) break;
      const int e2 = 2 * e;
      if (e2 >= dy) {
        e += dy;
        x += sx;
      }
      if (e2 <= dx) {
        e += dx;
        y += sy;
      }
    }
    prev = next;
  }
  r.startCell = cellOf(dotOf(0));
  r.finishCell = cellOf(dotOf(kept.size() - 1));
  if (mark) {
    auto at = std::find(kept.begin(), kept.end(), *mark);
    if (at != kept.end()) r.markCell = cellOf(dotOf(static_cast<size_t>(at - kept.begin())));
  }
  return r;
}

std::vector<std::string> RenderRoute(const RouteRaster& r) {
  std::vector<std::string> out;
  for (int row = 0; row < r.height; ++row) {
    std::string line;
    for (int col = 0; col < r.width; ++col) {
      const int cell = row * r.width + col;
      if (cell == r.markCell) {
        line += '*';
      } else if (cell == r.startCell) {
        line += 'S';
      } else if (cell == r.finishCell) {
        line += 'F';
      } else {
        const unsigned char bits = r.cells[static_cast<size_t>(cell)];
        if (bits == 0) {
          line += ' ';
        } else {
          // U+2800 + bits in UTF-8: E2, A0 + the top two bits, 80 + the low six.
          line += static_cast<char>(0xE2);
          line += static_cast<char>(0xA0 | (bits >> 6));
          line += static_cast<char>(0x80 | (bits & 0x3F));
        }
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace pacedeck::components
