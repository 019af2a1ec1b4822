#include "internal/tui/display_width.h"

#include <gtest/gtest.h>

#include "internal/tui/keys.h"
#include "internal/tui/styled_text.h"

namespace pacedeck::tui {
namespace {

TEST(DisplayWidthTest, CellsOfTypicalTexts) {
  struct Case {
    const char* text;
    int cells;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"▇", 1},
      {"┤", 1},
      {"│", 1},
      {"•", 1},
      {"↑↓", 2},
      {"⚠", 1},
      {"⚠️", 2},  // emoji presentation: two cells, whatever wcwidth says
      {"⚠️  Sync failed", 15},
      {"日本", 4},
      {"👍", 2},
      {"e\xCC\x81", 1},    // e + combining acute
      {"\x1b[31mred", 7},  // ESC is not drawn; "[31mred" is
      {"a\tb", 2},         // controls take no cell
      {"\xff", 1},         // a bad byte shows as one replacement character
      {"\xE2\x96", 2},     // a cut-off sequence: each byte replaced
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.cells) << c.text;
}

TEST(DisplayWidthTest, ClustersKeepMarksWithTheirBase) {
  const auto cs = Clusters("⚠️ e\xCC\x81");
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].text, "⚠️");
  EXPECT_EQ(cs[0].width, 2);
  EXPECT_EQ(cs[1].text, " ");
  EXPECT_EQ(cs[2].text, "e\xCC\x81");
  EXPECT_EQ(cs[2].width, 1);
  // A mark with nothing before it stands alone with no width.
  const auto lone = Clusters("\xCC\x81x");
  ASSERT_EQ(lone.size(), 2u);
  EXPECT_EQ(lone[0].width, 0);
}

TEST(DisplayWidthTest, DecodeRejectsOverlongAndSurrogates) {
  struct Case {
    std::string bytes;
    char32_t first;
    size_t advance;
  } cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", U'é', 2},
      {"\xE2\x96\x87", U'▇', 3},
      {"\xF0\x9F\x91\x8D", U'👍', 4},
      {"\xC0\xAF", 0xFFFD, 1},
      {"\xED\xA0\x80", 0xFFFD, 1},
      {"\xF4\x90\x80\x80", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(DecodeRune(c.bytes, pos), c.first) << c.bytes;
    EXPECT_EQ(pos, c.advance) << c.bytes;
  }
}

TEST(KeyNameTest, RawCodesHaveFrameworkNames) {
  struct Case {
    char32_t rune;
    const char* name;
  } cases[] = {
      {3, "ctrl+c"}, {13, "enter"}, {9, "tab"},     {27, "esc"},    {127, "backspace"},
      {1, "ctrl+a"}, {4, "ctrl+d"}, {21, "ctrl+u"}, {10, "ctrl+j"}, {0, "ctrl+@"},
      {U' ', " "},   {U'q', "q"},   {U'G', "G"},    {U'é', "é"},    {U'?', "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyNameForRune(c.rune), c.name);
}

TEST(StyledTextTest, BehavesLikeAStringWithLineBreaks) {
  StyledText t = StyledText::Styled("Title", 5, true);
  t += "\n\n";
  t += StyledText::Styled("a\nb", 8);
  EXPECT_EQ(t.Plain(), "Title\n\na\nb");
  EXPECT_EQ(t.Height(), 4);
  EXPECT_EQ(t.lines()[0].spans, (std::vector<Span>{{"Title", 5, true}}));
  EXPECT_TRUE(t.lines()[1].spans.empty());
  EXPECT_EQ(StyledText("").Height(), 1);
  EXPECT_EQ(StyledText("x\n").Height(), 2);
}

TEST(StyledTextTest, AdjacentSpansOfOneLookMerge) {
  Line l;
  l.Append(Span{"a", 1, false});
  l.Append(Span{"b", 1, false});
  l.Append(Span{"", 2, false});
  l.Append(Span{"c", 2, false});
  EXPECT_EQ(l.spans, (std::vector<Span>{{"ab", 1, false}, {"c", 2, false}}));
}

TEST(StyledTextTest, TruncateAndPadWorkInCells) {
  Line l;
  l.Append(Span{"ab", 1, false});
  l.Append(Span{"日本", 2, false});
  EXPECT_EQ(TruncateLine(l, 3).Plain(), "ab");
  EXPECT_EQ(TruncateLine(l, 4).Plain(), "ab日");
  EXPECT_EQ(TruncateLine(l, 0).Plain(), "");
  EXPECT_EQ(PadLine(TruncateLine(l, 3), 3).Plain(), "ab ");
}

}  // namespace
}  // namespace pacedeck::tui
