#include "tether/types/wall_clock.h"

#include <gtest/gtest.h>

namespace tether::types {
namespace {

Time at(const char* text) { return *ParseZoneless(text, 'T'); }

TEST(WallClock, TheGMTTwinGivesTheOffset) {
  struct Case {
    const char* wall;
    const char* gmt;
    const char* want;  // empty: no twin
  } cases[] = {
      {"2026-09-04T00:00:00", "2026-09-03T22:00:00", "2026-09-04T00:00:00+02:00"},
      // An evening in Chicago is the next day in GMT.
      {"2026-09-03T19:30:00", "2026-09-04T00:30:00", "2026-09-03T19:30:00-05:00"},
      {"2026-09-04T06:15:00.5", "2026-09-04T00:30:00.5", "2026-09-04T06:15:00.5+05:45"},
      {"2026-09-04T14:00:00", "2026-09-04T00:00:00", "2026-09-04T14:00:00+14:00"},
      {"2026-09-04T00:00:00", "2026-09-04T00:00:00", "2026-09-04T00:00:00Z"},
      // Not twins: beyond any zone, not whole minutes, different fractions.
      {"2026-09-05T00:00:00", "2026-09-04T05:00:00", ""},
      {"2026-09-04T00:00:30", "2026-09-04T00:00:00", ""},
      {"2026-09-04T01:00:00.5", "2026-09-04T00:00:00", ""},
  };
  for (const auto& c : cases) {
    auto offset = TwinOffset(at(c.wall), at(c.gmt));
    if (*c.want == '\0') {
      EXPECT_FALSE(offset) << c.wall << " " << c.gmt;
      continue;
    }
    ASSERT_TRUE(offset) << c.wall << " " << c.gmt;
    const Time t = AtOffset(at(c.wall), *offset);
    EXPECT_EQ(t.RFC3339(), c.want);
    EXPECT_TRUE(t.Equal(at(c.gmt)));
  }
  EXPECT_EQ(ZonelessText(at("2026-09-04T00:05:00.250")), "2026-09-04T00:05:00.25");
}

}  // namespace
}  // namespace tether::types
