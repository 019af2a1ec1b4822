#include "internal/tui/components/style.h"

#include <gtest/gtest.h>

namespace pacedeck::components {
namespace {

using tui::Line;
using tui::Span;

TEST(StyleTest, ColourAndWeightGoToUncolouredSpansOnly) {
  StyledText text = StyledText::Styled("red", 196) + " plain";
  const StyledText out = Style().Foreground(241).Bold().Render(text);
  ASSERT_EQ(out.Height(), 1);
  EXPECT_EQ(out.lines()[0].spans, (std::vector<Span>{{"red", 196, true}, {" plain", 241, true}}));
}

TEST(StyleTest, TopMarginAddsBlankLinesAsWideAsTheBlock) {
  const StyledText out = Style().Foreground(241).MarginTop(1).Render("help line");
  EXPECT_EQ(out.Plain(), "         \nhelp line");
  // An empty text keeps its (empty) line under the margin.
  EXPECT_EQ(Style().Foreground(242).MarginTop(1).Render("").Plain(), "\n");
}

TEST(StyleTest, PaddingMakesARectangle) {
  EXPECT_EQ(Style().Padding(0, 1).Render("ab\nabcd\n").Plain(), " ab   \n abcd \n      ");
  EXPECT_EQ(Style().Padding(1, 0, 1, 0).Render("x").Plain(), " \nx\n ");
}

TEST(StyleTest, RectanglesAreMeasuredInCells) {
  // "⚠️" is two cells, "▇" and "┤" one each.
  const StyledText out = Style().Render("⚠️\n▇┤\nab");
  ASSERT_EQ(out.Height(), 3);
  for (const Line& l : out.lines()) EXPECT_EQ(l.Width(), 2);
  EXPECT_EQ(out.Plain(), "⚠️\n▇┤\nab");
}

TEST(StyleTest, LeftBorderMarkHasItsOwnColour) {
  const StyledText out =
      Style().BorderLeft().BorderLeftForeground(170).Foreground(170).PaddingLeft(1).Render("Run");
  EXPECT_EQ(out.lines()[0].spans,
            (std::vector<Span>{{"│", 170, false}, {" ", {}, false}, {"Run", 170, false}}));
}

TEST(StyleTest, WidthPadsButNeverCuts) {
  EXPECT_EQ(Style().Width(2).Render(" ").Plain(), "  ");
  EXPECT_EQ(Style().Width(2).Render("abc").Plain(), "abc");
}

TEST(StyleTest, MarginsAndTabs) {
  EXPECT_EQ(Style().MarginLeft(2).Render("a\tb").Plain(), "  a    b");
  EXPECT_EQ(Style().Margin(0, 1, 1, 1).Render("ab").Plain(), " ab \n    ");
}

TEST(JoinHorizontalTopTest, ShorterBlocksContinueWithBlanksOfTheirWidth) {
  const StyledText left = StyledText("▇▇\n┤");
  const StyledText spacer = Style().Width(2).Render(" ");
  const StyledText right = StyledText("⚠️ x\ny\nzz");
  const StyledText out = JoinHorizontalTop({left, spacer, right});
  EXPECT_EQ(out.Plain(), "▇▇  ⚠️ x\n┤   y   \n    zz  ");
  for (const Line& l : out.lines()) EXPECT_EQ(l.Width(), 8);
}

TEST(JoinHorizontalTopTest, KeepsSpanColours) {
  const StyledText out =
      JoinHorizontalTop({StyledText::Styled("a", 1), StyledText::Styled("b\nc", 2)});
  EXPECT_EQ(out.lines()[0].spans, (std::vector<Span>{{"a", 1, false}, {"b", 2, false}}));
  EXPECT_EQ(out.lines()[1].spans, (std::vector<Span>{{" ", {}, false}, {"c", 2, false}}));
}

TEST(TruncateWithTailTest, CutsInCells) {
  struct Case {
    std::string in;
    int width;
    std::string want;
  } cases[] = {
      {"abcdef", 6, "abcdef"}, {"abcdef", 4, "abc…"}, {"日本語", 4, "日…"},
      {"abc", 0, ""},          {"abc", 1, "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncateWithTail(c.in, c.width), c.want) << c.in;
}

}  // namespace
}  // namespace pacedeck::components
