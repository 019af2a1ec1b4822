#include "internal/activity/series_sweep.h"

#include <gtest/gtest.h>

#include <string>

namespace pacedeck::models::series_sweep {
namespace {

bool sameClasses(const Classes& a, const Classes& b) {
  return a.digit == b.digit && a.zero == b.zero && a.minus == b.minus && a.point == b.point &&
         a.comma == b.comma && a.blank == b.blank && a.other == b.other;
}

TEST(SeriesSweep, WideAndPortableClassesAgreeOnEveryByte) {
  char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  for (int block = 0; block < 4; ++block) {
    const char* q = bytes + 64 * block;
    EXPECT_TRUE(sameClasses(ClassifyWide(q), ClassifyPortable(q))) << block;
    const Classes k = ClassifyPortable(q);
    for (int i = 0; i < 64; ++i) {
      const char c = q[i];
      const bool number = (c >= '0' && c <= '9') || c == '-' || c == '.';
      const bool known = number || c == ',' || c == ' ' || c == '\n';
      EXPECT_EQ((k.other >> i & 1) == 0, known) << static_cast<int>(c);
    }
  }
}

// The writer's layout: a series is judged in blocks up to its last one; the sweep never runs
// past a byte it cannot judge, and both roads stop at the same place.
TEST(SeriesSweep, StopsWhereItCannotJudge) {
  std::string series;
  for (int i = 0; i < 200; ++i) series += "\n      " + std::to_string(100 + i) + ".25,";
  series += "\n      7\n    ]";
  const char* begin = series.data() + 7;  // the first element, past its blanks
  const char* end = series.data() + series.size();
  const char* reached = Sweep(begin, end);
  EXPECT_GT(reached, end - 128);
  EXPECT_EQ(reached[-1], ',');
  EXPECT_EQ(SweepPortable(begin, end), reached);

  const std::string breaks[] = {"1 2", "01",  "1..2", "1.2.3", "--1", "1-2", "1.",
                                ",",   "1e5", "null", "\t1",   "+1",  "-",   "x"};
  for (const auto& b : breaks) {
    for (size_t at = 400; at < 480; at += 9) {
      std::string s = series;
      // Put the break where an element starts, after the comma before it.
      const size_t comma = s.rfind(',', at);
      s.replace(comma + 8, s.find(',', comma + 1) - comma - 8, b);
      const char* sb = s.data() + 7;
      const char* se = s.data() + s.size();
      const char* r = Sweep(sb, se);
      EXPECT_LE(r, s.data() + comma + 1) << b << " at " << at;
      EXPECT_EQ(SweepPortable(sb, se), r) << b << " at " << at;
    }
  }
}

}  // namespace
}  // namespace pacedeck::models::series_sweep
