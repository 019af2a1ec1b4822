#include "internal/tui/components/list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/tui/display_width.h"
#include "internal/tui/keys.h"

namespace pacedeck::components {
namespace {

struct TestItem : ListItem {
  TestItem(std::string t, std::string d) : title(std::move(t)), desc(std::move(d)) {}
  std::string Title() const override { return title; }
  std::string Description() const override { return desc; }
  std::string FilterValue() const override { return title; }
  std::string title, desc;
};

std::vector<ListItemPtr> items(int n) {
  std::vector<ListItemPtr> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(
        std::make_shared<TestItem>("Item " + std::to_string(i), "desc " + std::to_string(i)));
  }
  return out;
}

std::vector<std::string> lines(const StyledText& t) {
  std::vector<std::string> out;
  for (const auto& l : t.lines()) out.push_back(l.Plain());
  return out;
}

std::string selectedTitle(const List& l) {
  auto item = l.SelectedItem();
  return item ? item->Title() : "<none>";
}

class ListTest : public ::testing::Test {
 protected:
  // Height 20: title bar 2 lines, pagination 1, help 2 → 15 lines for items, 5 items a page.
  List list{items(12), NewDefaultDelegate(), 80, 20};

  void press(const std::vector<std::string>& keys) {
    for (const auto& k : keys) list.Update(tui::KeyMsg{k});
  }
};

TEST_F(ListTest, PagesFollowTheHeight) {
  EXPECT_EQ(list.PerPage(), 5);
  EXPECT_EQ(list.TotalPages(), 3);
  list.SetHeight(4);  // nothing left for items: still one a page
  EXPECT_EQ(list.PerPage(), 1);
  list.SetHeight(0);
  EXPECT_EQ(list.PerPage(), 1);
}

TEST_F(ListTest, ViewFillsTheHeightWithTwoLineItemsAndBlankLinesBetween) {
  list.Title = "Things";
  const auto ls = lines(list.View());
  ASSERT_EQ(ls.size(), 20u);
  EXPECT_EQ(ls[0], "  Things");
  EXPECT_EQ(ls[1], "        ");  // blank lines of a block are as wide as the block
  EXPECT_EQ(ls[2], "│ Item 0");
  EXPECT_EQ(ls[3], "│ desc 0");
  EXPECT_EQ(ls[4], "");
  EXPECT_EQ(ls[5], "  Item 1");
  EXPECT_EQ(ls[6], "  desc 1");
  EXPECT_EQ(ls[15], "  desc 4");
  EXPECT_EQ(ls[16], "");
  EXPECT_EQ(ls[17], "  •••");
  EXPECT_EQ(ls[18], std::string(37, ' '));
  EXPECT_EQ(ls[19], "  ↑/k up • ↓/j down • q quit • ? more");
}

TEST_F(ListTest, CursorAndPageKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::string selected;
    int page;
  } cases[] = {
      {{}, "Item 0", 0},
      {{"down"}, "Item 1", 0},
      {{"j", "j", "k"}, "Item 1", 0},
      {{"up"}, "Item 0", 0},
      {{"down", "down", "down", "down", "down"}, "Item 5", 1},
      {{"down", "down", "down", "down", "down", "up"}, "Item 4", 0},
      {{"right"}, "Item 5", 1},
      {{"l", "l", "l"}, "Item 10", 2},
      {{"pgdown", "f", "d"}, "Item 10", 2},
      {{"down", "down", "down", "down", "pgdown", "pgdown"}, "Item 11", 2},  // clamped
      {{"right", "left"}, "Item 0", 0},
      {{"f", "h"}, "Item 0", 0},
      {{"f", "pgup"}, "Item 0", 0},
      {{"f", "b"}, "Item 0", 0},
      {{"f", "u"}, "Item 0", 0},
      {{"end"}, "Item 11", 2},
      {{"G"}, "Item 11", 2},
      {{"G", "down"}, "Item 11", 2},
      {{"G", "home"}, "Item 0", 0},
      {{"G", "g"}, "Item 0", 0},
      {{"/", "s", "enter", "x"}, "Item 0", 0},
  };
  for (const auto& c : cases) {
    List l{items(12), NewDefaultDelegate(), 80, 20};
    for (const auto& k : c.keys) EXPECT_FALSE(l.Update(tui::KeyMsg{k}));
    EXPECT_EQ(selectedTitle(l), c.selected) << ::testing::PrintToString(c.keys);
    EXPECT_EQ(l.Page(), c.page) << ::testing::PrintToString(c.keys);
  }
}

TEST_F(ListTest, QuitKeysReturnTheQuitCommand) {
  for (const char* k : {"q", "esc", "ctrl+c"}) {
    tui::Cmd cmd = list.Update(tui::KeyMsg{k});
    ASSERT_TRUE(cmd) << k;
    EXPECT_TRUE(cmd().Is<tui::QuitMsg>()) << k;
  }
  EXPECT_FALSE(list.Update(tui::WindowSizeMsg{10, 10}));
}

TEST_F(ListTest, SecondPageShowsItsItemsAndActiveDot) {
  press({"right"});
  const StyledText view = list.View();
  const auto ls = lines(view);
  EXPECT_EQ(ls[2], "│ Item 5");
  const auto& dots = view.lines()[17].spans;
  ASSERT_EQ(dots.size(), 4u);
  EXPECT_EQ(dots[1].fg, list.Styles.InactivePaginationDot.GetForeground());
  EXPECT_EQ(dots[2].fg, list.Styles.ActivePaginationDot.GetForeground());
}

TEST(ListPaginationTest, DotsGiveWayToPageNumbersWhenTheyDoNotFit) {
  struct Case {
    int items;
    int width;
    std::vector<std::string> keys;
    std::string line;
  } cases[] = {
      {12, 80, {}, "  •••"},
      {12, 5, {}, "  •••"},  // exactly fits: 3 dots and the 2-column indent
      {12, 4, {}, "  1/3"},
      {10000, 80, {}, "  1/2000"},
      {10000, 80, {"pgdown"}, "  2/2000"},
      {10000, 80, {"end"}, "  2000/2000"},
      {10000, 80, {"end", "pgup"}, "  1999/2000"},
  };
  for (const auto& c : cases) {
    List l{items(c.items), NewDefaultDelegate(), c.width, 20};
    for (const auto& k : c.keys) l.Update(tui::KeyMsg{k});
    EXPECT_EQ(lines(l.View())[17], c.line) << c.items << " items, width " << c.width;
  }
  // Without a width nothing is cut: one dot a page.
  List wide{items(10000), NewDefaultDelegate(), 0, 20};
  wide.Update(tui::KeyMsg{"end"});
  const auto dots = wide.View().lines()[17];
  EXPECT_EQ(tui::DisplayWidth(dots.Plain()), 2 + 2000);
  ASSERT_EQ(dots.spans.size(), 3u);  // indent, 1999 inactive dots, the active one
  EXPECT_EQ(dots.spans[2].fg, wide.Styles.ActivePaginationDot.GetForeground());
}

TEST_F(ListTest, FullHelpTogglesAndTakesRoomFromItems) {
  press({"?"});
  EXPECT_TRUE(list.ShowingFullHelp());
  const auto ls = lines(list.View());
  EXPECT_EQ(ls.size(), 20u);
  bool sawClose = false, sawNext = false;
  for (const auto& l : ls) {
    sawClose |= l.find("? close help") != std::string::npos;
    sawNext |= l.find("→/l/pgdn next page") != std::string::npos;
  }
  EXPECT_TRUE(sawClose);
  EXPECT_TRUE(sawNext);
  EXPECT_LT(list.PerPage(), 5);
  press({"?"});
  EXPECT_FALSE(list.ShowingFullHelp());
  EXPECT_EQ(list.PerPage(), 5);
}

// Counts how often the filter reads it.
struct CountedItem : TestItem {
  CountedItem(std::string t, std::shared_ptr<size_t> counter)
      : TestItem(std::move(t), ""), reads(std::move(counter)) {}
  std::string FilterValue() const override {
    ++*reads;
    return title;
  }
  std::shared_ptr<size_t> reads;
};

TEST(ListFilterTest, APasteOfAnyLengthCostsNoMoreThanTheLongestFilter) {
  auto reads = std::make_shared<size_t>(0);
  std::vector<ListItemPtr> all;
  for (int i = 0; i < 50; ++i) {
    all.push_back(std::make_shared<CountedItem>("Run " + std::to_string(i), reads));
  }
  List l(all, NewDefaultDelegate(), 80, 20);
  l.SetFilteringEnabled(true);
  l.Update(tui::KeyMsg{"/"});
  // 100 KB pasted: "run " over and over, and a word that matches nothing past the cap.
  for (size_t i = 0; i < 100 * 1024; ++i) l.Update(tui::KeyMsg{std::string(1, "run "[i % 4])});
  for (const char* k : {"z", "z"}) l.Update(tui::KeyMsg{k});
  EXPECT_EQ(l.FilterValue().size(), kMaxFilterChars);
  EXPECT_TRUE(l.FilterCut());
  EXPECT_EQ(l.VisibleItems().size(), all.size());
  // Each character kept reads at most every item once; the dropped ones read none.
  EXPECT_LE(*reads, kMaxFilterChars * all.size());

  // Taking a character back makes room again.
  l.Update(tui::KeyMsg{"backspace"});
  EXPECT_FALSE(l.FilterCut());
  l.Update(tui::KeyMsg{"z"});
  EXPECT_EQ(l.FilterValue().size(), kMaxFilterChars);
  EXPECT_TRUE(l.VisibleItems().empty());
}

TEST_F(ListTest, NewItemsKeepTheIndexWithinBounds) {
  press({"G"});
  list.SetItems(items(3));
  EXPECT_EQ(selectedTitle(list), "Item 2");
  list.SetItems({});
  EXPECT_EQ(list.SelectedItem(), nullptr);
  EXPECT_EQ(list.Index(), 0);
}

TEST(ListEmptyTest, EmptyListShowsNoItemsAndOnlyQuitAndMoreInHelp) {
  List l{{}, NewDefaultDelegate(), 40, 10};
  EXPECT_EQ(l.SelectedItem(), nullptr);
  for (const char* k : {"down", "up", "end", "enter"}) EXPECT_FALSE(l.Update(tui::KeyMsg{k}));
  const auto ls = lines(l.View());
  ASSERT_EQ(ls.size(), 10u);
  EXPECT_EQ(ls[2], "  No items.");
  EXPECT_EQ(ls[9], "  q quit • ? more");
}

TEST(ListRenderTest, SelectedStylesAndTruncation) {
  auto delegate = NewDefaultDelegate();
  delegate.Styles.SelectedTitle =
      delegate.Styles.SelectedTitle.Foreground(170).BorderLeftForeground(170);
  delegate.Styles.SelectedDesc = delegate.Styles.SelectedDesc.Foreground(243);
  std::vector<ListItemPtr> its{std::make_shared<TestItem>("A long title here", "line\nbreak")};
  List l{its, delegate, 10, 0};
  const StyledText view = l.View();
  const auto& title = view.lines()[2].spans;
  ASSERT_EQ(title.size(), 3u);
  EXPECT_EQ(title[0], (tui::Span{"│", 170, false}));
  EXPECT_EQ(title[2], (tui::Span{"A long …", 170, false}));
  const auto& desc = view.lines()[3].spans;
  ASSERT_EQ(desc.size(), 3u);
  EXPECT_EQ(desc[2], (tui::Span{"line br…", 243, false}));
}

// Which item a row of the view shows: the title bar and the gaps between items show none.
TEST_F(ListTest, ItemAtMapsRowsToTheItemsOfThePage) {
  List& l = list;
  // Five items a page, on rows 2-3, 5-6, ... 14-15.
  struct Case {
    int row;
    int item;
  } cases[] = {{0, -1}, {1, -1}, {2, 0}, {3, 0}, {4, -1}, {5, 1}, {15, 4}, {16, -1}, {19, -1}};
  for (const auto& c : cases) EXPECT_EQ(l.ItemAt(c.row), c.item) << c.row;
  l.Update(tui::KeyMsg{"right"});
  EXPECT_EQ(l.ItemAt(2), 5);
  l.Update(tui::KeyMsg{"G"});
  EXPECT_EQ(l.ItemAt(2), 10);
  EXPECT_EQ(l.ItemAt(5), 11);
  EXPECT_EQ(l.ItemAt(8), -1);  // the last page has two items
  EXPECT_EQ(List({}, NewDefaultDelegate(), 40, 20).ItemAt(2), -1);
}

}  // namespace
}  // namespace pacedeck::components
