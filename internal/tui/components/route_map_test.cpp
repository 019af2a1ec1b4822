#include "internal/tui/components/route_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pacedeck::components {
namespace {

// The dots of a raster as '#' and '.', two columns and four rows per cell.
std::vector<std::string> dots(const RouteRaster& r) {
  std::vector<std::string> out(static_cast<size_t>(r.height) * 4,
                               std::string(static_cast<size_t>(r.width) * 2, '.'));
  static constexpr unsigned char kBits[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
  for (int cy = 0; cy < r.height; ++cy)
    for (int cx = 0; cx < r.width; ++cx)
      for (int dx = 0; dx < 2; ++dx)
        for (int dy = 0; dy < 4; ++dy)
          if (r.cells[static_cast<size_t>(cy * r.width + cx)] & kBits[dx][dy])
            out[static_cast<size_t>(cy * 4 + dy)][static_cast<size_t>(cx * 2 + dx)] = '#';
  return out;
}

TEST(RouteMap, KnownTracks) {
  const double d = 0.001;
  // At 60° north a degree of longitude is half as long as one of latitude: twice as many make
  // the same square. 6x8 dots: the square takes 6x6 of them, centred.
  const double c = 1 / std::cos(60 * 3.14159265358979323846 / 180);
  struct Case {
    std::string label;
    std::vector<GeoPoint> track;
    int w, h;
    std::vector<std::string> want;
  } cases[] = {
      {"square on the equator",
       {{0, 0}, {0, d}, {-d, d}, {-d, 0}, {0, 0}},
       3,
       2,
       {"......", "######", "#....#", "#....#", "#....#", "#....#", "######", "......"}},
      {"square at 60° north",
       {{60, 0}, {60, d * c}, {60 - d, d * c}, {60 - d, 0}, {60, 0}},
       3,
       2,
       {"......", "######", "#....#", "#....#", "#....#", "#....#", "######", "......"}},
      {"along a meridian", {{10, 5}, {10.01, 5}}, 2, 1, {"..#.", "..#.", "..#.", "..#."}},
      {"across the antimeridian",
       {{0, 179.999}, {0, -179.999}},
       2,
       1,
       {"....", "....", "####", "...."}},
      {"a single point", {{47.3, 8.5}}, 2, 1, {"....", "....", "..#.", "...."}},
  };
  for (const auto& tc : cases) {
    auto r = RasterizeRoute(tc.track, tc.w, tc.h);
    ASSERT_TRUE(r.has_value()) << tc.label;
    EXPECT_EQ(dots(*r), tc.want) << tc.label;
  }
}

TEST(RouteMap, MarksStartFinishAndTheCursor) {
  std::vector<GeoPoint> line;
  for (int i = 0; i <= 10; ++i) line.push_back({0, i * 0.001});
  auto r = RasterizeRoute(line, 10, 1, size_t{5});
  ASSERT_TRUE(r.has_value());
  const auto text = RenderRoute(*r);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].substr(0, 1), "S");
  EXPECT_EQ(text[0].substr(text[0].size() - 1), "F");
  EXPECT_NE(text[0].find('*'), std::string::npos);
}

TEST(RouteMap, HostileTracksAreThinnedOrClipped) {
  std::vector<GeoPoint> huge(500000);
  for (size_t i = 0; i < huge.size(); ++i)
    huge[i] = {47 + std::sin(static_cast<double>(i) / 1e4) * 0.01, 8 + i * 1e-8};
  auto r = RasterizeRoute(huge, 40, 10, size_t{499999});
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(r->markCell, -1);
  EXPECT_EQ(r->markCell, r->finishCell);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<GeoPoint> bad{{91, 0}, {-90.5, 0}, {0, 181}, {nan, 0}, {0, INFINITY}, {10, 10}};
  auto clipped = RasterizeRoute(bad, 4, 2);
  ASSERT_TRUE(clipped.has_value());
  EXPECT_EQ(clipped->dropped, 5u);
  EXPECT_FALSE(RasterizeRoute(std::vector<GeoPoint>{{95, 0}}, 4, 2).has_value());
  EXPECT_FALSE(RasterizeRoute(std::vector<GeoPoint>{}, 4, 2).has_value());
  EXPECT_FALSE(RasterizeRoute(std::vector<GeoPoint>{{1, 1}}, 0, 2).has_value());
}

}  // namespace
}  // namespace pacedeck::components
