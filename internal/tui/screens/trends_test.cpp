#include "internal/tui/screens/trends.h"

#include <gtest/gtest.h>

#include "internal/tui/app.h"
#include "internal/tui/display_width.h"
#include "internal/tui/screens/activity_detail.h"
#include "internal/tui/screens/activity_list.h"
#include "internal/tui/screens/test_fakes.h"
#include "testing/support/files.h"

namespace pacedeck::screens {
namespace {

using trends::Row;

tether::types::Time Noon(int y, int m, int d) {
  tether::types::Time t;
  EXPECT_TRUE(tether::types::Time::FromCivil(y, m, d, 12, 0, 0, 0, 0, t));
  return t;
}

Row R(int y, int m, int d, std::string sport, double km, double minutes, std::string id) {
  Row r;
  r.start = Noon(y, m, d).Unix() - 4 * 3600;
  r.day = trends::DayOf(Noon(y, m, d));
  r.sport = std::move(sport);
  r.distance = km * 1000;
  r.duration = minutes * 60;
  r.elevation = km * 5;
  r.id = std::move(id);
  r.name = "Session " + r.id;
  r.file = r.id + ".json";
  return r;
}

std::vector<Row> sample() {
  return {R(2026, 6, 29, "running", 10, 50, "a"),    R(2026, 6, 28, "cycling", 80, 180, "b"),
          R(2026, 6, 20, "running", 21.1, 105, "c"), R(2026, 5, 2, "running", 5, 24, "d"),
          R(2025, 6, 25, "running", 8, 40, "e"),     R(2026, 6, 29, "walking", 4, 50, "f")};
}

// A screen over `rows`, today being Tuesday 30 June 2026, already loaded.
std::shared_ptr<TrendsScreen> screen(std::vector<Row> rows, int w = 100, int h = 30,
                                     garmin::Logger* log = nullptr) {
  auto s = NewTrendsScreen([rows] { return tether::Result<std::vector<Row>>(rows); },
                           [] { return Noon(2026, 6, 30); }, log);
  s->Update(tui::WindowSizeMsg{w, h});
  for (const auto& m : tui::RunNow(s->Init())) s->Update(m);
  return s;
}

std::vector<tui::Msg> press(TrendsScreen& s, const std::string& key) {
  return tui::RunNow(s.Update(tui::KeyMsg{key}).cmd);
}

TEST(TrendsScreenTest, FitsEveryTerminalSize) {
  for (const auto& [w, h] : {std::pair{40, 12}, std::pair{100, 30}, std::pair{180, 50}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto s = screen(sample(), w, h);
    for (const char* key : {"w", "c", "r", "m", "y", "T"}) {
      press(*s, key);
      const tui::StyledText v = s->View();
      EXPECT_EQ(v.Height(), h) << key << "\n" << v.Plain();
      for (const auto& l : v.lines()) EXPECT_LE(l.Width(), w) << key << "\n" << v.Plain();
      EXPECT_EQ(v.lines()[0].Plain().rfind("  Trends • ", 0), 0u) << v.Plain();
      EXPECT_NE(v.lines()[static_cast<size_t>(h - 2)].Plain().find(w >= 100 ? "? help" : "•"),
                std::string::npos)
          << key << "\n"
          << v.Plain();
    }
    press(*s, "?");
    const tui::StyledText help = s->View();
    EXPECT_EQ(help.Height(), h) << help.Plain();
    for (const auto& l : help.lines()) EXPECT_LE(l.Width(), w) << help.Plain();
    if (h >= 30) {
      EXPECT_NE(help.Plain().find("per week (the last 16)"), std::string::npos) << help.Plain();
    }
    press(*s, "?");
  }
  // The week view at the usual size: sixteen labelled bars, the running one marked, the
  // summary under them.
  auto s = screen(sample());
  const std::string v = s->View().Plain();
  EXPECT_NE(v.find("  Trends • Distance per week • All sports"), std::string::npos) << v;
  EXPECT_NE(v.find("   16 Mar      0.0 km"), std::string::npos) << v;
  EXPECT_NE(v.find("   29 Jun     14.0 km  "), std::string::npos) << v;
  EXPECT_NE(v.find(" running\n"), std::string::npos) << v;
  EXPECT_NE(v.find("Total 120.1 km • mean 7.5 km per week"), std::string::npos) << v;
  EXPECT_NE(v.find("+1401% on last year (these 16 weeks 120.1 km, a year earlier 8.0 km)"),
            std::string::npos)
      << v;
}

TEST(TrendsScreenTest, KeysSwitchPeriodMeasureAndSport) {
  auto s = screen(sample());
  press(*s, "m");
  EXPECT_EQ(s->volume().bars.size(), 12u);
  press(*s, "y");
  EXPECT_EQ(s->volume().bars.size(), 2u);
  press(*s, "n");
  EXPECT_DOUBLE_EQ(s->volume().total, 6);
  // All, then each sport by its shown name, then all again.
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    press(*s, "f");
    seen.push_back(s->query().sport);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"cycling", "running", "walking", ""}));
  press(*s, "f");
  press(*s, "f");
  press(*s, "T");
  EXPECT_EQ(s->query().sport, "running");
  EXPECT_DOUBLE_EQ(s->volume().total, (50 + 105 + 24 + 40) * 60);
  EXPECT_NE(s->View().Plain().find("Time per year • Running"), std::string::npos);
  // Back to the list with "t" or "esc".
  for (const char* key : {"t", "esc"}) {
    const auto msgs = press(*s, key);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(msgs[0].Is<BackToListMsg>());
  }
}

TEST(TrendsScreenTest, CalendarDaysAndBestsOpenTheirActivity) {
  auto s = screen(sample());
  press(*s, "c");
  EXPECT_EQ(s->mode(), TrendsScreen::Mode::Calendar);
  EXPECT_EQ(s->cursorDay(), trends::DayOf(Noon(2026, 6, 30)));
  press(*s, "right");  // never past today
  EXPECT_EQ(s->cursorDay(), trends::DayOf(Noon(2026, 6, 30)));
  press(*s, "up");
  const std::string v = s->View().Plain();
  EXPECT_NE(v.find("Mon 29 Jun 2026: 2 activities, 1:40 h"), std::string::npos) << v;
  EXPECT_NE(v.find("Mon "), std::string::npos);
  EXPECT_NE(v.find("Aug  Sep Oct"), std::string::npos) << v;
  press(*s, "enter");
  ASSERT_EQ(s->mode(), TrendsScreen::Mode::Day);
  press(*s, "down");
  auto msgs = press(*s, "enter");
  ASSERT_EQ(msgs.size(), 1u);
  const auto* opened = msgs[0].As<ActivitySelectedMsg>();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->File, "f.json");
  EXPECT_EQ(opened->Activity->Name, "Session f");
  press(*s, "esc");
  EXPECT_EQ(s->mode(), TrendsScreen::Mode::Calendar);
  press(*s, "up");  // Sunday: a ride only
  press(*s, "up");  // Saturday: nothing
  press(*s, "enter");
  EXPECT_EQ(s->mode(), TrendsScreen::Mode::Calendar);
  EXPECT_NE(s->View().Plain().find("No activity on Sat 27 Jun 2026"), std::string::npos);

  press(*s, "r");
  EXPECT_EQ(s->mode(), TrendsScreen::Mode::Records);
  const std::string records = s->View().Plain();
  EXPECT_NE(records.find("longest ride"), std::string::npos) << records;
  EXPECT_NE(records.find("best average pace over a half marathon activity"), std::string::npos)
      << records;
  msgs = press(*s, "enter");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].As<ActivitySelectedMsg>()->File, "b.json");  // Cycling comes first
}

TEST(TrendsScreenTest, LeftOutRowsAreLoggedAndAFailedReadSaid) {
  screens::testing::RecordingLogger log;
  auto rows = sample();
  rows.push_back(R(2026, 6, 10, "walking", 3000, 600, "far"));
  auto s = screen(rows, 100, 30, &log);
  EXPECT_DOUBLE_EQ(s->volume().max, 80);  // the walk sets no scale
  EXPECT_NE(s->View().Plain().find("1 activity left out"), std::string::npos);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("activity far (Session far): distance of 3000.0 km"),
            std::string::npos)
      << log.lines()[0];

  auto failing = NewTrendsScreen(
      [] { return tether::Result<std::vector<Row>>(tether::Fail(tether::Error::New("no disk"))); },
      [] { return Noon(2026, 6, 30); });
  failing->Update(tui::WindowSizeMsg{80, 24});
  EXPECT_NE(failing->View().Plain().find("Reading the stored activities"), std::string::npos);
  for (const auto& m : tui::RunNow(failing->Init())) failing->Update(m);
  EXPECT_NE(failing->View().Plain().find("Cannot read the stored activities: no disk"),
            std::string::npos);
  press(*failing, "w");  // an empty screen still answers
  EXPECT_EQ(failing->volume().bars.size(), static_cast<size_t>(trends::kWeeks));
}

// "t" from the list opens the screen and back; a detail opened from it returns to it.
TEST(TrendsScreenTest, TheShellOpensItFromTheListAndComesBack) {
  testsupport::TempDir tmp;
  storage::ActivityStorage store = storage::NewActivityStorage(tmp.path());
  ASSERT_TRUE(store.Save(screens::testing::makeActivity("1", "Older", 1)));
  screens::testing::FakeGarmin garmin;
  auto app = tui::NewApp(store, garmin, nullptr);
  std::function<void(const tui::Msg&)> deliver = [&](const tui::Msg& msg) {
    auto r = app->Update(msg);
    for (const auto& m : tui::RunNow(r.cmd)) deliver(m);
  };
  for (const auto& m : tui::RunNow(app->Init())) deliver(m);
  deliver(tui::WindowSizeMsg{100, 30});
  const auto list = app->currentModel();
  deliver(tui::KeyMsg{"t"});
  auto* trendsScreen = dynamic_cast<TrendsScreen*>(app->currentModel().get());
  ASSERT_NE(trendsScreen, nullptr);
  ASSERT_TRUE(trendsScreen->loaded());
  deliver(tui::KeyMsg{"r"});
  deliver(tui::KeyMsg{"enter"});
  auto* detail = dynamic_cast<ActivityDetail*>(app->currentModel().get());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->content().lines()[0].Plain().substr(2, 5), "Older");
  deliver(tui::KeyMsg{"esc"});
  EXPECT_EQ(app->currentModel().get(), trendsScreen);
  deliver(tui::KeyMsg{"t"});
  EXPECT_EQ(app->currentModel(), list);
}

}  // namespace
}  // namespace pacedeck::screens
