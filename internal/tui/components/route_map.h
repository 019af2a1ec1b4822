#pragma once
// A track drawn in braille cells (2x4 dots a cell) at the right aspect: longitude shrunk by the
// cosine of the latitude, so a square on the ground stays square on the screen, the whole
// fitted into the box and centred. A track crossing the antimeridian stays in one piece.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pacedeck::components {

struct GeoPoint {
  double lat = 0;
  double lon = 0;
};

// A track is thinned to at most this many points before it is drawn.
inline constexpr size_t kMaxRoutePoints = 1000;

struct RouteRaster {
  int width = 0;   // cells
  int height = 0;  // cells
  // One braille pattern (bits 0-7, U+2800 + bits) per cell, row by row.
  std::vector<unsigned char> cells;
  // The cells of the first and the last point kept, and of the marked point if any.
  int startCell = -1, finishCell = -1, markCell = -1;
  // Points dropped for being outside ±90° latitude or ±180° longitude, or not numbers.
  size_t dropped = 0;
};

// Nothing when no point is usable or the box is empty. `mark` is an index into `track` (a
// dropped point, or one out of range, marks nothing).
std::optional<RouteRaster> RasterizeRoute(std::span<const GeoPoint> track, int width, int height,
                                          std::optional<size_t> mark = std::nullopt);

// The raster as text lines, "S" at the start, "F" at the finish, "*" at the mark.
std::vector<std::string> RenderRoute(const RouteRaster& r);

}  // namespace pacedeck::components
