#include "internal/tui/components/chart.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace pacedeck::components {
namespace {

// Keeps empty pieces: a text ending in a line break gives a last empty line, and the line counts
// asserted below include it.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// The characters of a line (UTF-8 sequences kept whole).
std::vector<std::string> chars(const std::string& line) {
  std::vector<std::string> out;
  for (size_t b = 0; b < line.size();) {
    const auto c = static_cast<unsigned char>(line[b]);
    // The lead byte gives the length: "▇" starts with 0xE2, so three bytes become one character.
    // The text must be valid UTF-8, or b would not land on a lead byte again.
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.push_back(line.substr(b, len));
    b += len;
  }
  return out;
}

// Grid columns holding a mark, per grid line (the title line skipped). Columns are counted in
// characters from the grid's first column: two after the axis mark, or after the one-blank
// padding when there is no axis.
std::vector<std::set<int>> marks(const std::string& view) {
  std::vector<std::set<int>> out;
  const auto ls = lines(view);
  for (size_t i = 1; i < ls.size(); ++i) {
    const auto cs = chars(ls[i]);
    // Stays 1 when there is no axis mark. In "   3.0 ┤ ▇" the mark is character 7, so the grid
    // starts at 9.
    size_t first = 1;
    for (size_t k = 0; k < cs.size(); ++k) {
      if (cs[k] == "┤" || cs[k] == "│") {
        first = k + 2;
        break;
      }
    }
    std::set<int> cols;
    for (size_t k = first; k < cs.size(); ++k) {
      if (cs[k] == "▇") cols.insert(static_cast<int>(k - first));
    }
    // A row without marks still adds an empty set, so that a position in the result is the grid
    // row.
    out.push_back(cols);
  }
  return out;
}

using Marks = std::vector<std::set<int>>;

// Four rows for the range 0 to 3 make one row per unit: the two values of 2 lie one row below the
// top.
TEST(ChartTest, RisingAndFallingSeriesIsDrawnExactly) {
  const std::vector<double> data{0, 1, 2, 3, 2, 1};
  const std::string want =
      " T              \n"
      "   3.0 ┤    ▇   \n"
      "       │   ▇ ▇  \n"
      "       │  ▇   ▇ \n"
      "   0.0 ┤ ▇      ";
  EXPECT_EQ(NewChart(data, 6, 4, "T").View(), want);
}

TEST(ChartTest, TitleWiderThanGridSetsTheBlockWidth) {
  const std::vector<double> data{0, 1, 2, 3, 2, 1};
  const std::string want =
      " Heart Rate (bpm) \n"
      "   3.0 ┤    ▇     \n"
      "       │   ▇ ▇    \n"
      "       │  ▇   ▇   \n"
      "   0.0 ┤ ▇        ";
  EXPECT_EQ(NewChart(data, 6, 4, "Heart Rate (bpm)").View(), want);
}

TEST(ChartTest, EmptySeriesSaysNoData) {
  EXPECT_EQ(NewChart({}, 40, 4, "Elevation (m)").View(), " Elevation (m): no data ");
}

TEST(ChartTest, AnXAxisPlacesValuesByTimeLabelsItAndLeavesGapsBlank) {
  // Seconds 0, 60, 120 and 300 over 20 columns of 15 s; the value at 60 s is a gap.
  const double gap = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> data{100, gap, 120, 130};
  const std::vector<double> seconds{0, 60, 120, 300};
  Chart c = NewChart(data, 20, 4, "HR");
  c.X = seconds;
  c.XUnit = "min";
  c.XScale = 60;
  const auto ls = lines(c.View());
  ASSERT_EQ(ls.size(), 7u);
  // A column is seconds / 15: 120 s gives 8, while 300 s would give 20 and belongs to the last
  // column, 19. The range of 30 spans three row steps, so 120 is one row below 130.
  EXPECT_EQ(ls[1], " 130.0 ┤ " + std::string(19, ' ') + "▇ ");
  EXPECT_EQ(ls[2], "       │ " + std::string(8, ' ') + "▇" + std::string(11, ' ') + " ");
  EXPECT_EQ(ls[3], "       │ " + std::string(20, ' ') + " ");
  EXPECT_EQ(ls[4], " 100.0 ┤ ▇" + std::string(19, ' ') + " ");
  EXPECT_EQ(
      ls[5], "       └─" + [] {
        std::string rule;
        for (int i = 0; i < 20; ++i) rule += "─";
        return rule;
      }() + " ");
  EXPECT_EQ(ls[6], "         0         2.5  5 min ");

  ASSERT_TRUE(c.At(8));
  EXPECT_EQ(c.At(8)->x, 2);
  EXPECT_EQ(c.At(8)->value, 120);
  EXPECT_FALSE(c.At(4)) << "the gap";
  EXPECT_FALSE(c.At(20));
  EXPECT_EQ(c.At(19)->x, 5);

  // The cursor column is marked in the grid and on the axis.
  c.Cursor = 4;
  const auto marked = lines(c.View());
  // The grid starts at character 9, after the padding, a label of five, a blank, the axis mark and
  // a blank; column 4 is therefore character 13.
  EXPECT_EQ(chars(marked[3])[13], "┊");
  EXPECT_EQ(chars(marked[5])[13], "┴");
}

// A single value makes the range zero, so a position can't come from dividing by it; the mark has
// a fixed row instead, grid row 2.
TEST(ChartTest, SingleValueGoesToTheSecondMiddleRowWithBothLabels) {
  const std::vector<double> data{150};
  const std::string view = NewChart(data, 40, 4, "HR").View();
  const auto ls = lines(view);
  ASSERT_EQ(ls.size(), 5u);
  const std::string blanks40(40, ' ');
  EXPECT_EQ(ls[1], " 150.0 ┤ " + blanks40 + " ");
  EXPECT_EQ(ls[2], "       │ " + blanks40 + " ");
  EXPECT_EQ(ls[3], "       │ ▇" + std::string(39, ' ') + " ");
  EXPECT_EQ(ls[4], " 150.0 ┤ " + blanks40 + " ");
}

TEST(ChartTest, FlatSeriesMarksOneRowOneMarkPerColumn) {
  const std::vector<double> data(10, 5.0);
  EXPECT_EQ(marks(NewChart(data, 40, 4, "Flat").View()),
            (Marks{{}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}}));
}

// 100 values in 40 columns give a ratio of 2.5: column 1 takes index 2 (2.5 truncated) and column
// 39 takes 97 (97.5 truncated).
TEST(ChartTest, LongSeriesIsSampledAtTruncatedMultiplesOfTheRatio) {
  // Sampled indices hold 1, all others 0: every mark on the top row means exactly the
  // indices 0, 2, 5, 7, 10, 12, ... 97 were taken, and never 99.
  std::vector<double> data(100, 0.0);
  for (int i = 0; i < 40; ++i) data[static_cast<size_t>(5 * i / 2)] = 1;
  const std::string view = NewChart(data, 40, 4, "S").View();
  std::set<int> all;
  std::string bar;
  for (int i = 0; i < 40; ++i) all.insert(i), bar += "▇";
  EXPECT_EQ(marks(view), (Marks{all, {}, {}, {}}));
  EXPECT_EQ(lines(view)[1], "   1.0 ┤ " + bar + " ");
}

// Few values are not stretched over the width. The value 2 lies 1.5 rows from either end and goes
// to the lower of the two middle rows.
TEST(ChartTest, ShortSeriesStartsAtColumnZeroAndKeepsFullWidthRows) {
  const std::vector<double> data{1, 2, 3};
  const std::string view = NewChart(data, 40, 4, "S").View();
  const auto ls = lines(view);
  ASSERT_EQ(ls.size(), 5u);
  EXPECT_EQ(ls[1], "   3.0 ┤   ▇" + std::string(37, ' ') + " ");
  EXPECT_EQ(ls[2], "       │ " + std::string(40, ' ') + " ");
  EXPECT_EQ(ls[3], "       │  ▇" + std::string(38, ' ') + " ");
  EXPECT_EQ(ls[4], "   1.0 ┤ ▇" + std::string(39, ' ') + " ");
}

TEST(ChartTest, ZeroAndNegativeWidthDrawLabelsWithoutMarks) {
  const std::vector<double> data{3, 0};
  const std::string want =
      " T        \n"
      "   3.0 ┤  \n"
      "       │  \n"
      "       │  \n"
      "   0.0 ┤  ";
  EXPECT_EQ(NewChart(data, 0, 4, "T").View(), want);
  EXPECT_EQ(NewChart(data, -1, 4, "T").View(), want);
}

// The break after the last grid row is what makes the fifth, blank line.
TEST(ChartTest, HeightThreeHasNoAxisAndEndsEveryRowWithALineBreak) {
  const std::vector<double> data{0, 1, 2};
  const std::string want =
      " T   \n"
      "   ▇ \n"
      "  ▇  \n"
      " ▇   \n"
      "     ";
  EXPECT_EQ(NewChart(data, 3, 3, "T").View(), want);
}

// 1234.5 needs six characters instead of five, which moves the axis right by one; the shorter
// label is aligned to the right.
TEST(ChartTest, WideAndNegativeLabels) {
  const std::vector<double> data{1234.5, -12.34};
  const auto ls = lines(NewChart(data, 2, 4, "T").View());
  ASSERT_EQ(ls.size(), 5u);
  EXPECT_EQ(ls[1], " 1234.5 ┤ ▇  ");
  EXPECT_EQ(ls[2], "        │    ");
  EXPECT_EQ(ls[4], "  -12.3 ┤  ▇ ");
}

TEST(ChartTest, ChangedWidthIsUsedByTheNextView) {
  const std::vector<double> data{0, 8, 4, 8};
  Chart c = NewChart(data, 40, 5, "T");
  c.Width = 2;  // samples the indices 0 and 2; the maximum is not among them
  const auto ls = lines(c.View());
  ASSERT_EQ(ls.size(), 6u);
  EXPECT_EQ(ls[1], "   8.0 ┤    ");
  EXPECT_EQ(ls[3], "       │  ▇ ");
  EXPECT_EQ(ls[5], "   0.0 ┤ ▇  ");
}

// A value that is left out still uses up its column: 3 has index 4 and is marked in column 4.
TEST(ChartTest, NonFiniteValuesAreNeitherRangedNorPlotted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> data{nan, 1, 2, inf, 3, -inf};
  const std::string view = NewChart(data, 6, 4, "T").View();
  EXPECT_EQ(marks(view), (Marks{{4}, {}, {2}, {1}}));
  EXPECT_EQ(lines(view)[1], "   3.0 ┤     ▇  ");
  EXPECT_EQ(lines(view)[4], "   1.0 ┤  ▇     ");

  const std::vector<double> allBad{nan, inf};
  EXPECT_EQ(NewChart(allBad, 6, 4, "T").View(), " T: no data ");
}

// The difference of 2e308 exceeds the largest double, about 1.8e308, and would become infinity; 0
// must still land on the middle row of five.
TEST(ChartTest, RangeTooWideForADoubleStillPlacesEveryPoint) {
  const std::vector<double> data{-1e308, 1e308, 0};
  EXPECT_EQ(marks(NewChart(data, 3, 5, "T").View()), (Marks{{1}, {}, {2}, {}, {0}}));
}

TEST(ChartTest, AbsurdSizesAreCappedInsteadOfAllocated) {
  const std::vector<double> data{1, 2};
  EXPECT_EQ(lines(NewChart(data, 10, INT_MAX, "T").View()).size(),
            static_cast<size_t>(Chart::kMaxHeight) + 1);
  const auto wide = lines(NewChart(data, INT_MAX, 4, "T").View());
  ASSERT_EQ(wide.size(), 5u);
  // One column of padding, eight for label, blank, axis mark and blank, then the capped grid and
  // the other padding.
  EXPECT_EQ(chars(wide[1]).size(), 1 + 8 + static_cast<size_t>(Chart::kMaxWidth) + 1);
  // Height 0 and below: no grid rows at all.
  EXPECT_EQ(NewChart(data, 2, 0, "T").View(), " T \n   ");
  EXPECT_EQ(NewChart(data, 2, -5, "T").View(), " T \n   ");
}

}  // namespace
}  // namespace pacedeck::components
