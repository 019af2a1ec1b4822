#include "internal/tui/paint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pacedeck::tui {
namespace {

using Lines = std::vector<std::string>;

TEST(PaintTest, WhatATerminalShowsOfAFrame) {
  struct Case {
    const char* name;
    std::string frame;
    int cols, rows;
    Lines shown;
  } cases[] = {
      {"fits", "ab\ncd", 10, 5, {"ab", "cd"}},
      {"cut at the width", "abcdef\nxy", 3, 5, {"abc", "xy"}},
      {"too tall: the bottom stays", "title\nitem\nhelp\nstatus", 10, 2, {"help", "status"}},
      {"no room at all", "ab\ncd", 0, 0, {}},
      {"no columns", "ab\ncd", 0, 2, {}},
      {"no rows", "ab\ncd", 5, 0, {}},
      {"one cell", "ab\ncd", 1, 1, {"c"}},
      {"terminal commands are not painted",
       "a\x1b[2Jb\rc\x07\x7f"
       "d\u0085e",
       20,
       1,
       {"a[2Jbcde"}},
      {"tabs are controls too", "a\tb", 5, 1, {"ab"}},
      {"a wide character does not straddle the edge", "ab漢c", 3, 1, {"ab"}},
      {"a wide character that fits", "ab漢c", 4, 1, {"ab漢"}},
      {"a mark on its character", "e\u0301x", 1, 1, {"e\u0301"}},
      {"a mark with nothing under it", "\u0301x", 5, 1, {"x"}},
      {"a malformed byte shows as the replacement character",
       "a\x9b"
       "b",
       5,
       1,
       {"a\uFFFDb"}},
      {"C1 controls are controls",
       "a\xc2\x9b"
       "31mb",
       9,
       1,
       {"a31mb"}},
      {"warning sign with emoji presentation takes two cells", "⚠️ x", 2, 1, {"⚠️"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PaintedLines(StyledText(c.frame), c.cols, c.rows), c.shown) << c.name;
  }
}

TEST(PaintTest, EveryClusterKeepsItsSpansLookAndColumn) {
  StyledText frame = StyledText::Styled("ab", 3, true);
  frame += StyledText::Styled("漢c", 4);
  std::vector<PaintedCluster> got;
  Paint(frame, 10, 1, [&](const PaintedCluster& c) { got.push_back(c); });
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].col, 1);
  EXPECT_EQ(got[1].span->fg, 3);
  EXPECT_TRUE(got[1].span->bold);
  EXPECT_EQ(got[2].col, 2);
  EXPECT_EQ(got[2].cluster.text, "漢");
  EXPECT_EQ(got[3].col, 4);
  EXPECT_EQ(got[3].span->fg, 4);
}

}  // namespace
}  // namespace pacedeck::tui
