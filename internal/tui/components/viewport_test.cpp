#include "internal/tui/components/viewport.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/tui/keys.h"

namespace pacedeck::components {
namespace {

StyledText numbered(int n) {
  StyledText t;
  for (int i = 0; i < n; ++i) {
    if (i > 0) t += "\n";
    t += std::to_string(i);
  }
  return t;
}

TEST(ViewportTest, ScrollKeysMoveWithinLimits) {
  struct Case {
    std::vector<std::string> keys;
    int offset;
  } cases[] = {
      {{"down"}, 1},
      {{"j", "j", "k"}, 1},
      {{"up"}, 0},
      {{"pgdown"}, 10},
      {{" "}, 10},
      {{"f", "f", "f"}, 20},  // 30 lines, height 10: the last page starts at 20
      {{"pgdown", "pgup"}, 0},
      {{"f", "b"}, 0},
      {{"d"}, 5},
      {{"ctrl+d", "ctrl+d"}, 10},
      {{"f", "u"}, 5},
      {{"f", "ctrl+u"}, 5},
      {{"left", "h", "right", "l", "home", "q"}, 0},
  };
  for (const auto& c : cases) {
    Viewport v(5, 10);
    v.SetContent(numbered(30));
    for (const auto& k : c.keys) EXPECT_FALSE(v.Update(tui::KeyMsg{k}));
    EXPECT_EQ(v.YOffset(), c.offset) << c.keys.front();
  }
}

TEST(ViewportTest, ViewIsExactlyTheWindow) {
  Viewport v(4, 3);
  v.SetContent(StyledText("ab\nabcdef\n日本語\nx"));
  EXPECT_EQ(v.View().Plain(), "ab  \nabcd\n日本");
  v.LineDown(1);
  EXPECT_EQ(v.View().Plain(), "abcd\n日本\nx   ");
  v.LineDown(5);
  EXPECT_EQ(v.YOffset(), 1);
}

TEST(ViewportTest, WideCharacterAtTheEdgeIsReplacedByABlank) {
  Viewport v(3, 1);
  v.SetContent(StyledText("a日本"));
  EXPECT_EQ(v.View().Plain(), "a日");
  Viewport w(2, 1);
  w.SetContent(StyledText("a日"));
  EXPECT_EQ(w.View().Plain(), "a ");
}

TEST(ViewportTest, ZeroSizeShowsNothingAndDoesNotScroll) {
  Viewport v(0, 0);
  v.SetContent(numbered(5));
  EXPECT_EQ(v.View().Plain(), "");
  v.Update(tui::KeyMsg{"pgdown"});
  EXPECT_EQ(v.YOffset(), 0);
  v.Update(tui::KeyMsg{"down"});
  EXPECT_EQ(v.View().Plain(), "");
}

TEST(ViewportTest, ShorterContentPullsTheOffsetBack) {
  Viewport v(3, 2);
  v.SetContent(numbered(10));
  v.GotoBottom();
  EXPECT_EQ(v.YOffset(), 8);
  v.SetContent(numbered(3));
  EXPECT_EQ(v.YOffset(), 1);
}

}  // namespace
}  // namespace pacedeck::components
