/*
 * Drives the detail screen without a terminal: a test builds an activity, opens the screen on it,
 * sends messages through Update and compares the rendered lines, the charts' sizes or the scroll
 * offset. The content is rendered on creation, so tests of the figures and the analysis text can
 * read it at once. The viewport starts without rows or columns, so tests of scrolling send a
 * window size first. Small helpers strip the padding and find lines by their text, which keeps the
 * expected values readable.
 */
#include "internal/tui/screens/activity_detail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/tui/keys.h"
#include "internal/tui/screens/test_fakes.h"

namespace pacedeck::screens {
namespace {

using testing::makeActivity;
using testing::RecordingLogger;

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The content's lines without the viewport's padding: two blanks in front, blanks behind.
std::vector<std::string> contentLines(const ActivityDetail& d) {
  std::vector<std::string> out;
  // Empty lines carry the two blanks as well. A line shorter than that would make substr(2) throw,
  // which ends the test.
  for (const auto& l : d.content().lines()) {
    std::string s = l.Plain();
    EXPECT_EQ(s.substr(0, 2), "  ");
    out.push_back(rtrim(s.substr(2)));
  }
  return out;
}

// The first line equal to `line`. A miss is recorded as a failure without ending the test and
// gives ls.size(), one past the last line.
size_t indexOf(const std::vector<std::string>& ls, const std::string& line) {
  for (size_t i = 0; i < ls.size(); ++i) {
    if (ls[i] == line) return i;
  }
  ADD_FAILURE() << "no line " << line;
  return ls.size();
}

// The screen shares a constant activity; it is moved in from the parameter, so a test can go on
// changing its own copy.
ActivityRef ref(models::Activity a) {
  return std::make_shared<const models::Activity>(std::move(a));
}

// The values show the rounding: 120.4 gives "120 m", 42.25 gives "42.2", 0.86 gives "0.9", and a
// pace of 330 seconds gives "5:30/km". Moving time, training load and the other figures not set
// here stay unset and show "–".
models::Activity full() {
  auto a = makeActivity("1", "Morning Run", 1);
  a.Calories = 512;
  a.Metrics.ElevationGain = 120.4;
  a.Metrics.AvgHeartRate = 150;
  a.Metrics.MaxHeartRate = 175;
  a.Metrics.TrainingStress = 42.25;
  a.Metrics.RecoveryTime = 18;
  a.Metrics.IntensityFactor = 0.86;
  a.Metrics.AvgPace = 330;
  return a;
}

TEST(ActivityDetailTest, FiguresInTwoColumns) {
  auto d = NewActivityDetail(ref(full()), "", nullptr);
  const auto ls = contentLines(*d);
  // Figures fill the rows two at a time, so the thirteenth to last ones keep their pairs and the
  // pace, the odd one out, stands alone. No series is set, so only an empty line follows the
  // charts' heading.
  const std::vector<std::string> want{
      "Morning Run",
      "",
      "",
      "Activity Details",
      "Date: 2024-05-01 07:30   Type: Running",
      "Duration: 50:00   Distance: 10.00km",
      "Moving Time: –   Elapsed Time: –",
      "Calories: 512 kcal   Elevation Gain: 120 m",
      "Avg HR: 150 bpm   Max HR: 175 bpm",
      "Aerobic TE: –   Anaerobic TE: –",
      "Training Load: –   Max Speed: –",
      "Training Stress: 42.2   Recovery Time: 18 hours",
      "Intensity Factor: 0.9   Avg Speed: 12.0 km/h",
      "Avg Pace: 5:30/km",
      "",
      "Performance Charts",
      "",
  };
  EXPECT_EQ(ls, want);
  // Styles: the name bold in colour 5, labels 7, values 15, headings 8.
  const auto& lines = d->content().lines();
  // Span 0 is the viewport's padding, so a line's text starts at span 1; in a row of figures span
  // 2 is the gap between label and value.
  EXPECT_EQ(lines[0].spans[1], (tui::Span{"Morning Run", 5, true}));
  EXPECT_EQ(lines[3].spans[1], (tui::Span{"Activity Details", 8, false}));
  EXPECT_EQ(lines[4].spans[1], (tui::Span{"Date:", 7, false}));
  EXPECT_EQ(lines[4].spans[3], (tui::Span{"2024-05-01 07:30", 15, false}));
  EXPECT_EQ(lines[13].spans[3], (tui::Span{"5:30/km", 15, false}));
}

// Figures the service leaves at zero when it has none show "–"; measured ones keep a zero.
TEST(ActivityDetailTest, ZeroActivityShowsDashesAndNoDistanceOrPace) {
  // Distance, speed and pace are left out altogether instead of showing "–", which leaves the
  // duration and the intensity factor alone in their rows. The date is the zero time.
  const std::vector<std::string> want{
      "Date: 0001-01-01 00:00   Type:",
      "Duration: 00:00",
      "Moving Time: –   Elapsed Time: –",
      "Calories: 0 kcal   Elevation Gain: 0 m",
      "Avg HR: –   Max HR: –",
      "Aerobic TE: –   Anaerobic TE: –",
      "Training Load: –   Max Speed: –",
      "Training Stress: –   Recovery Time: –",
      "Intensity Factor: –",
      "",
      "Performance Charts",
  };
  auto figures = [](const ActivityDetail& d) {
    const auto ls = contentLines(d);
    const size_t at = indexOf(ls, "Activity Details");
    // Eleven lines, from the date to the charts' heading, matching the length of `want`.
    return std::vector<std::string>(ls.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                    ls.begin() + static_cast<std::ptrdiff_t>(at) + 12);
  };
  EXPECT_EQ(figures(*NewActivityDetail(ref(models::Activity{}), "", nullptr)), want);
  // A null activity is shown as an empty one rather than crashing.
  EXPECT_EQ(figures(*NewActivityDetail(nullptr, "", nullptr)), want);
}

// Each sport's distance, speed and pace in its own units; the figures the service did not
// send stay out.
TEST(ActivityDetailTest, EachSportInItsUnits) {
  // `pace` is in seconds per kilometre for each sport, and the screen converts it: a swim's 1071.4
  // is 107.14 seconds per 100 m, shown as 1:47, and a hike's 750 is 12:30. Cycling has a pace too
  // but shows only its speed.
  struct Case {
    const char* type;
    double metres;
    double pace, kmh;
    std::vector<std::string> rows;  // "Duration:" to the line before the charts' heading
  } cases[] = {
      {"running",
       10000,
       300,
       12,
       {"Duration: 50:00   Distance: 10.00km", "Intensity Factor: –   Avg Speed: 12.0 km/h",
        "Avg Pace: 5:00/km"}},
      {"hiking",
       4000,
       750,
       4.8,
       {"Duration: 50:00   Distance: 4.00km", "Intensity Factor: –   Avg Speed: 4.8 km/h",
        "Avg Pace: 12:30/km"}},
      {"cycling",
       20250,
       148.1,
       24.3,
       {"Duration: 50:00   Distance: 20.25km", "Intensity Factor: –   Avg Speed: 24.3 km/h"}},
      {"lap_swimming",
       2800,
       1071.4,
       3.36,
       {"Duration: 50:00   Distance: 2.80km", "Intensity Factor: –   Avg Speed: 3.4 km/h",
        "Avg Pace: 1:47/100m"}},
      {"open_water_swimming",
       2800,
       1071.4,
       3.36,
       {"Duration: 50:00   Distance: 2.80km", "Intensity Factor: –   Avg Speed: 3.4 km/h",
        "Avg Pace: 1:47/100m"}},
      {"strength_training", 0, 0, 0, {"Duration: 50:00", "Intensity Factor: –"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto a = makeActivity("1", "Session", 1, c.metres);
    a.Type = c.type;
    a.Metrics.AvgPace = c.pace;
    a.Metrics.AvgSpeed = c.kmh;
    const auto ls = contentLines(*NewActivityDetail(ref(a), "", nullptr));
    std::vector<std::string> rows;
    for (const auto& l : ls) {
      // The prefixes name the left figure of a row; distance and speed come along as the right
      // one.
      if (l.starts_with("Duration:") || l.starts_with("Intensity") || l.starts_with("Avg Pace"))
        rows.push_back(l);
    }
    EXPECT_EQ(rows, c.rows);
    // The cases have both odd and even numbers of figures, so the empty line before the heading
    // must not depend on whether the last row is full.
    EXPECT_EQ(ls[indexOf(ls, "Performance Charts") - 1], "");
  }
}

TEST(ActivityDetailTest, OnlyAHeartRateSeriesStillDrawsBothCharts) {
  auto a = full();
  a.Metrics.HeartRateData = std::vector<double>{120, 130, 150, 140};
  auto d = NewActivityDetail(ref(a), "", nullptr);
  const auto ls = contentLines(*d);
  const size_t at = indexOf(ls, "Performance Charts");
  // Stops the test here, since the lines below index up to at + 7.
  ASSERT_GE(ls.size(), at + 8);
  // The chart's title is padded to 17 + 33 = 50 cells, then comes the gap. The series without data
  // is a single note beside the title, not an empty chart.
  EXPECT_EQ(ls[at + 1], " Heart Rate (bpm)" + std::string(33, ' ') + "   Elevation (m): no data");
  // substr counts bytes: " 150.0 " is 7 and "┤" is 3 in UTF-8. The labels run from the series'
  // maximum at the top to its minimum at the bottom.
  EXPECT_EQ(ls[at + 2].substr(0, 10), " 150.0 ┤");
  EXPECT_EQ(ls[at + 5].substr(0, 10), " 120.0 ┤");
  EXPECT_EQ(ls[at + 6], "");  // the row is five lines tall; two line breaks close it
  EXPECT_EQ(ls[at + 7], "");
  EXPECT_EQ(at + 8, ls.size());
}

// What the service sent, by the file's record of what it left out: "–" for those, 0 for a real
// zero; the local start; the charts over time with a cursor that reads the values out.
TEST(ActivityDetailTest, FiguresSentAndUnsentTimeAxisAndCursor) {
  auto a = makeActivity("1", "Evening Run", 1);
  a.Description = "Easy loop\x1b[31m by the lake";
  a.Date = tether::types::Time::FromUnix(1788568200);  // 2026-09-05 00:30 GMT
  // Five hours behind GMT turns 00:30 into 19:30 of the day before, so the expected date changes
  // along with the time.
  a.StartTimeLocal = a.Date.In(-5 * 3600);
  a.Calories = 0;
  a.Metrics.AvgHeartRate = 0;
  a.Metrics.MaxHeartRate = 0;
  a.Metrics.AerobicTrainingEffect = 3.4;
  a.Metrics.TrainingLoad = 0;
  a.MovingDuration = 45 * tether::types::kMinute;
  // Average and maximum heart rate are both 0 here. The maximum is named in this list and shows
  // "–"; the average is not and shows "0 bpm".
  a.Unsent = {"MaxHeartRate", "TrainingStress", "RecoveryTime", "IntensityFactor"};
  // Seconds from 0 to 3000, which puts 25 and 50 minutes on the axis.
  a.Metrics.TimeData = std::vector<double>{0, 600, 1200, 1800, 2400, 3000};
  // The NaN is a gap in the series, not a value of zero.
  a.Metrics.HeartRateData = std::vector<double>{120, 130, std::nan(""), 150, 140, 135};
  // A series that is present but empty reads "no data", like one that was never set.
  a.Metrics.ElevationData = std::vector<double>{};
  a.Metrics.DistanceData = std::vector<double>{0, 1500, 3000, 4500, 6000, 7500};
  auto d = NewActivityDetail(ref(a), "", nullptr);
  d->Update(tui::WindowSizeMsg{80, 24});
  const auto ls = contentLines(*d);
  EXPECT_EQ(ls[1], "Easy loop[31m by the lake");
  const size_t at = indexOf(ls, "Activity Details");
  EXPECT_EQ(ls[at + 1], "Date: 2026-09-04 19:30   Type: Running");
  EXPECT_EQ(ls[at + 3], "Moving Time: 45:00   Elapsed Time: –");
  EXPECT_EQ(ls[at + 4], "Calories: 0 kcal   Elevation Gain: 0 m");
  EXPECT_EQ(ls[at + 5], "Avg HR: 0 bpm   Max HR: –");
  EXPECT_EQ(ls[at + 6], "Aerobic TE: 3.4   Anaerobic TE: –");
  EXPECT_EQ(ls[at + 7], "Training Load: 0   Max Speed: –");
  EXPECT_EQ(ls[at + 8], "Training Stress: –   Recovery Time: –");
  const std::string text = d->content().Plain();
  EXPECT_NE(text.find("0            25     50 min"), std::string::npos) << text;
  EXPECT_NE(text.find("Elevation (m): no data"), std::string::npos) << text;

  // The cursor starts at the first column and steps right; a gap reads as "–".
  d->Update(tui::KeyMsg{"right"});
  // The first "right" only places the cursor on column 0. Elevation has no series, so its part of
  // the readout is "–".
  EXPECT_NE(d->content().Plain().find("At 0.0 min: 120 bpm, – m"), std::string::npos);
  d->Update(tui::KeyMsg{"l"});
  EXPECT_EQ(d->hrChart().Cursor, 1);
  // Both charts share one cursor position, so the readout gives two values of the same moment.
  EXPECT_EQ(d->elevationChart().Cursor, 1);
  d->Update(tui::KeyMsg{"left"});
  d->Update(tui::KeyMsg{"h"});
  // Two steps back from column 1: the first reaches 0 and the second stops there.
  EXPECT_EQ(d->hrChart().Cursor, 0);

  // "x" puts the charts over the distance, and back.
  d->Update(tui::KeyMsg{"x"});
  EXPECT_NE(d->content().Plain().find("7.5 km"), std::string::npos) << d->content().Plain();
  // The cursor keeps its column when the axis changes; only the unit and the position before the
  // colon differ.
  EXPECT_NE(d->content().Plain().find("At 0.0 km: 120 bpm"), std::string::npos);
  d->Update(tui::KeyMsg{"x"});
  EXPECT_NE(d->content().Plain().find("50 min"), std::string::npos);
}

TEST(ActivityDetailTest, ResizeSetsChartWidthsAndANewViewport) {
  auto a = full();
  a.Metrics.ElevationData = std::vector<double>(100, 3.0);
  RecordingLogger log;
  auto d = NewActivityDetail(ref(a), "", &log);
  // Until the first window size arrives, the charts have a width of their own, while the viewport
  // has none.
  EXPECT_EQ(d->hrChart().Width, 40);
  EXPECT_EQ(d->viewport().Width(), 0);
  EXPECT_EQ(d->viewport().Height(), 0);

  d->Update(tui::WindowSizeMsg{100, 30});
  // Both charts with their labels, the spacer and the padding fit the width; the height is what
  // the figures leave of the window.
  EXPECT_EQ(d->hrChart().Width, 36);
  // The two charts take 72 of the 100 columns; the other 28 go to labels, spacer and padding.
  EXPECT_EQ(d->elevationChart().Width, 36);
  EXPECT_EQ(d->hrChart().Height, 6);
  EXPECT_EQ(d->viewport().Width(), 100);
  // Four rows of the window are kept from the viewport: 30 - 4 = 26.
  EXPECT_EQ(d->viewport().Height(), 26);
  EXPECT_EQ(contentLines(*d)[0], "Morning Run");
  const auto view = d->View();
  // The viewport's 26 rows, an empty line, the help line, the status line.
  EXPECT_EQ(view.Height(), 29);
  EXPECT_EQ(view.lines()[27].Plain(),
            "↑↓ scroll • a analyse • A ask again • ? help • esc back • q quit");
  EXPECT_EQ(view.lines()[27].spans[0].fg, 241);

  // Scrolling, then a resize: back at the top.
  d->Update(tui::WindowSizeMsg{100, 12});
  d->Update(tui::KeyMsg{"down"});
  EXPECT_EQ(d->viewport().YOffset(), 1);
  d->Update(tui::WindowSizeMsg{7, 10});
  EXPECT_EQ(d->viewport().YOffset(), 0);
  // Seven columns are fewer than the labels and padding need, and the width stops at 0 instead of
  // going negative.
  EXPECT_EQ(d->hrChart().Width, 0);
  EXPECT_EQ(d->hrChart().Height, 4);
  EXPECT_EQ(d->viewport().Height(), 6);

  // Creation and three resizes: four renderings of four lines each, the size among them.
  EXPECT_EQ(log.lines().size(), 16u);
  EXPECT_EQ(log.lines()[0],
            "[DEBUG] ActivityDetail.setContent() - Rendering activity: Morning Run");
  EXPECT_EQ(log.lines()[1],
            "[DEBUG] ActivityDetail.setContent() - Duration: 50m0s, Distance: 10000.00");
  EXPECT_EQ(log.lines()[2],
            "[DEBUG] ActivityDetail.setContent() - Metrics: AvgHR=150, MaxHR=175, AvgSpeed=12.00");
  EXPECT_EQ(log.lines()[3], "[DEBUG] ActivityDetail.setContent() - Viewport W=0 H=0");
  // The last line of the second rendering. It gives the window's size, 100 by 30, not the 26 rows
  // that the viewport gets.
  EXPECT_EQ(log.lines()[7], "[DEBUG] ActivityDetail.setContent() - Viewport W=100 H=30");
}

TEST(ActivityDetailTest, TerminalsTooSmallForTheChartsStillScroll) {
  auto a = full();
  std::vector<double> hr;
  // The values run from 100 to 189 over and over, which gives the "189.0" label looked for below,
  // and there are far more samples than columns.
  for (int i = 0; i < 3600; ++i) hr.push_back(100 + i % 90);
  a.Metrics.HeartRateData = hr;
  a.Metrics.ElevationData = std::vector<double>{5, 6, 7};
  struct Case {
    int width, height, chartWidth;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {7, 4, 0}, {8, 5, 0}, {9, 6, 0}, {10, 7, 0}, {35, 24, 3}};
  // Widths up to 10 leave no room for a chart. At 35 columns, 7 remain beside the 28 for labels,
  // spacer and padding, and half of that rounds down to 3.
  for (const auto& c : cases) {
    auto d = NewActivityDetail(ref(a), "", nullptr);
    d->Update(tui::WindowSizeMsg{c.width, c.height});
    EXPECT_EQ(d->hrChart().Width, c.chartWidth);
    EXPECT_EQ(d->viewport().Width(), c.width);
    EXPECT_EQ(d->viewport().Height(), std::max(c.height - 4, 0));
    // A chart narrower than nothing is drawn as one without columns: labels, no marks.
    EXPECT_NE(d->content().Plain().find("189.0 ┤"), std::string::npos) << c.width;
    // With no rows at all the scroll keys must still do no harm, so each is sent in every size.
    for (const char* key : {"down", "pgdown", "d", "u", "pgup", "up"}) d->Update(tui::KeyMsg{key});
    const auto view = d->View();
    // An empty viewport still renders as one line. A height of 5 gives 1 + 3 lines and a height of
    // 4 gives 0 + 4, so both views have four. A wrong height ends the test before the loop indexes
    // the lines.
    ASSERT_EQ(view.Height(), std::max(c.height - 4, 0) + (c.height > 4 ? 3 : 4));
    for (int i = 0; i < d->viewport().Height(); ++i) {
      // Rows are padded to the full window width.
      EXPECT_EQ(view.lines()[i].Width(), c.width);
    }
  }
}

TEST(ActivityDetailTest, EscGoesBackAndOtherKeysScroll) {
  auto d = NewActivityDetail(ref(full()), "", nullptr);
  // Eight rows leave the viewport 4, which is also how far "pgdown" moves.
  d->Update(tui::WindowSizeMsg{80, 8});
  auto esc = d->Update(tui::KeyMsg{"esc"});
  const auto msgs = tui::RunNow(esc.cmd);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].Is<BackToListMsg>());
  EXPECT_EQ(d->viewport().YOffset(), 0);
  d->Update(tui::KeyMsg{"pgdown"});
  EXPECT_EQ(d->viewport().YOffset(), 4);
  // "left" belongs to the charts' cursor and must not scroll.
  d->Update(tui::KeyMsg{"left"});
  EXPECT_EQ(d->viewport().YOffset(), 4);
  // Messages meant for the list are ignored.
  d->Update(syncCompleteMsg{3});
  EXPECT_EQ(d->viewport().YOffset(), 4);
  // The mouse wheel scrolls three lines a turn; a click moves nothing.
  using Action = tui::MouseMsg::Action;
  d->Update(tui::MouseMsg{Action::WheelDown, 3, 3});
  EXPECT_EQ(d->viewport().YOffset(), 7);
  d->Update(tui::MouseMsg{Action::Press, 3, 3});
  EXPECT_EQ(d->viewport().YOffset(), 7);
  d->Update(tui::MouseMsg{Action::WheelUp, 3, 3});
  d->Update(tui::MouseMsg{Action::WheelUp, 3, 3});
  // Two turns up from 7 take away three lines each.
  EXPECT_EQ(d->viewport().YOffset(), 1);
}

// The analysis part: the lines after the "AI Analysis" heading.
std::vector<std::string> analysisOf(const std::string& analysis) {
  auto d = NewActivityDetail(ref(full()), analysis, nullptr);
  const auto ls = contentLines(*d);
  const size_t at = indexOf(ls, "AI Analysis");
  // With no series to draw, the charts' heading and three empty lines stand above the analysis.
  EXPECT_EQ(ls[at - 1], "");
  EXPECT_EQ(ls[at - 2], "");
  EXPECT_EQ(ls[at - 3], "");
  EXPECT_EQ(ls[at - 4], "Performance Charts");
  return {ls.begin() + static_cast<long>(at) + 1, ls.end()};
}

TEST(ActivityDetailTest, AnalysisSections) {
  // In a bullet only the "-" is replaced, so "-  x" keeps both blanks as "•  x". A "## " with
  // nothing after it leaves no line. The marker also goes in the middle of a line, with no break
  // put in its place: "## One## Two" becomes "OneTwo".
  struct Case {
    std::string analysis;
    std::vector<std::string> lines;
  } cases[] = {
      {"## Summary\nGood run\n- steady pace", {"Summary", "Good run", "• steady pace", "", ""}},
      {"no heading and no line break", {"no heading and no line break"}},
      {"## Head\n   \n", {"Head", "", "", ""}},
      {"Intro\nline\n## A\n-  x\n## \n## B", {"Intro", "line", "", "A", "•  x", "", "B"}},
      {"## One## Two\nbody", {"OneTwo", "body", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(analysisOf(c.analysis), c.lines) << c.analysis;
}

TEST(ActivityDetailTest, AnalysisStyles) {
  // "Summary" is followed by a line break and is styled as a heading. "## plain" ends the text
  // without one, so it loses its marker but is styled as body text.
  auto d = NewActivityDetail(ref(full()), "## Summary\nGood\n## plain", nullptr);
  const auto& lines = d->content().lines();
  bool heading = false, plain = false;
  // All spans are searched, so the test depends on the styles alone and not on where the lines
  // stand.
  for (const auto& l : lines) {
    for (const auto& s : l.spans) {
      heading |= s == tui::Span{"Summary", 5, true};
      plain |= s == tui::Span{"plain", 15, false};
    }
  }
  EXPECT_TRUE(heading);
  EXPECT_TRUE(plain);
}

}  // namespace
}  // namespace pacedeck::screens
