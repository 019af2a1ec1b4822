#include "internal/tui/app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "testing/support/files.h"
#include "internal/tui/fake_terminal.h"
#include "internal/tui/screens/activity_detail.h"
#include "internal/tui/screens/activity_list.h"
#include "internal/tui/screens/test_fakes.h"

namespace pacedeck::tui {
namespace {

using screens::ActivityDetail;
using screens::ActivityList;
using screens::testing::FakeGarmin;
using screens::testing::makeActivity;
using screens::testing::RecordingLogger;

class AppTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  storage::ActivityStorage store = storage::NewActivityStorage(tmp.path());
  FakeGarmin garmin;
  RecordingLogger log;
  std::shared_ptr<App> app;

  void SetUp() override {
    ASSERT_TRUE(store.Save(makeActivity("1", "Older", 1)));
    ASSERT_TRUE(store.Save(makeActivity("2", "Newer", 2)));
    app = NewApp(store, garmin, &log);
  }
  // Feeds `msg` and every message its command produces, except the quit message, which is
  // returned as true.
  bool deliver(const Msg& msg) {
    auto r = app->Update(msg);
    EXPECT_EQ(r.model.get(), app.get());
    bool quit = false;
    for (const auto& m : RunNow(r.cmd)) {
      if (m.Is<QuitMsg>()) {
        quit = true;
      } else {
        quit |= deliver(m);
      }
    }
    return quit;
  }
  void start() {
    for (const auto& m : RunNow(app->Init())) deliver(m);
  }
  ActivityList* list() { return dynamic_cast<ActivityList*>(app->currentModel().get()); }
  ActivityDetail* detail() { return dynamic_cast<ActivityDetail*>(app->currentModel().get()); }
  void openFirst() {
    deliver(KeyMsg{"enter"});
    ASSERT_NE(detail(), nullptr);
  }
};

TEST_F(AppTest, StartsOnTheListLoadedFromTheStore) {
  start();
  ASSERT_NE(list(), nullptr);
  EXPECT_EQ(garmin.connects, 1);
  EXPECT_EQ(list()->list().Items().size(), 2u);
  EXPECT_EQ(app->View(), list()->View());
}

TEST_F(AppTest, QAndCtrlCQuitOnBothScreensWithoutReachingThem) {
  for (const char* key : {"q", "ctrl+c"}) {
    start();
    const auto before = app->currentModel();
    EXPECT_TRUE(deliver(KeyMsg{key})) << key;
    EXPECT_EQ(app->currentModel(), before);
    openFirst();
    const auto d = app->currentModel();
    EXPECT_TRUE(deliver(KeyMsg{key})) << key;
    EXPECT_EQ(app->currentModel(), d);
    deliver(KeyMsg{"esc"});
  }
}

TEST_F(AppTest, EnterOpensTheSelectedActivityAndLogsIt) {
  start();
  deliver(KeyMsg{"down"});  // other keys reach the list
  openFirst();
  EXPECT_EQ(detail()->content().lines()[2].Plain().substr(2, 5), "Older");
  EXPECT_EQ(log.count("[DEBUG] App.Update() - Received ActivitySelectedMsg for: Older"), 1u);
  // Created and rendered once more by the shell: the detail's lines twice.
  EXPECT_EQ(log.count("[DEBUG] ActivityDetail.setContent() - Rendering activity: Older"), 2u);
}

TEST_F(AppTest, TheListHoldsSummariesAndTheDetailReadsTheSeriesOfItsFile) {
  models::Activity withSeries = makeActivity("3", "Charted", 3);
  withSeries.Metrics.HeartRateData = std::vector<double>{120, 135, 150};
  withSeries.Metrics.ElevationData = std::vector<double>{};
  ASSERT_TRUE(store.Save(withSeries));
  start();
  const auto& items = list()->list().Items();
  ASSERT_EQ(items.size(), 3u);
  const auto* first = dynamic_cast<const screens::activityItem*>(items[0].get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->activity()->Name, "Charted");
  EXPECT_FALSE(first->activity()->Metrics.HeartRateData.has_value());  // not read for the list
  openFirst();
  const auto shown = detail()->hrChart().Data;
  EXPECT_EQ(std::vector<double>(shown.begin(), shown.end()), (std::vector<double>{120, 135, 150}));
  deliver(KeyMsg{"esc"});

  // A file gone since the list was drawn: the summary is shown, and the log says why.
  ASSERT_NE(list(), nullptr);
  deliver(KeyMsg{"down"});
  const auto* second = dynamic_cast<const screens::activityItem*>(list()->list().Items()[1].get());
  ASSERT_NE(second, nullptr);
  const std::string gone = second->file();
  ASSERT_FALSE(gone.empty());
  std::filesystem::remove(tmp / ("activities/" + gone));
  openFirst();
  EXPECT_EQ(detail()->content().lines()[2].Plain().substr(2, 5), "Newer");
  EXPECT_EQ(log.count("[WARN] Failed to read activity file " + gone + ": open " +
                      (tmp / ("activities/" + gone)) + ": no such file or directory"),
            1u);
}

TEST_F(AppTest, EscOnTheDetailReturnsToAFreshList) {
  start();
  deliver(KeyMsg{"down"});
  openFirst();
  ASSERT_TRUE(store.Save(makeActivity("3", "Newest", 3)));
  deliver(KeyMsg{"esc"});
  ASSERT_NE(list(), nullptr);
  EXPECT_EQ(garmin.connects, 1);  // still signed in: going back asks the service nothing
  EXPECT_EQ(log.count("[DEBUG] App.Update() - Received BackToListMsg"), 1u);
  EXPECT_EQ(list()->list().Items().size(), 3u);
  EXPECT_EQ(list()->list().SelectedItem()->FilterValue(), "Newest");
  EXPECT_EQ(list()->statusMsg().Plain(), "");
  EXPECT_FALSE(list()->isLoading());
}

TEST_F(AppTest, SizesGoToTheCurrentScreenAndToEveryNewOne) {
  start();
  deliver(WindowSizeMsg{100, 30});
  EXPECT_EQ(list()->list().Height(), 26);
  openFirst();
  EXPECT_EQ(detail()->hrChart().Width, 46);
  EXPECT_EQ(detail()->viewport().Height(), 26);
  // Still two renderings when the shell opens it at a known size.
  EXPECT_EQ(log.count("[DEBUG] ActivityDetail.setContent() - Rendering activity: Newer"), 2u);
  deliver(WindowSizeMsg{80, 20});
  EXPECT_EQ(detail()->viewport().Height(), 16);
  deliver(KeyMsg{"esc"});
  EXPECT_EQ(list()->width(), 80);
  EXPECT_EQ(list()->list().Height(), 16);
}

TEST_F(AppTest, LateListMessagesOnTheDetailScreenAreIgnored) {
  start();
  openFirst();
  const auto d = app->currentModel();
  deliver(screens::syncCompleteMsg{5});
  deliver(screens::loadingMsg{true});
  EXPECT_EQ(app->currentModel(), d);
}

TEST_F(AppTest, RunsOnATerminalUntilQuit) {
  FakeTerminal terminal(80, 24);
  auto run = std::async(std::launch::async, [&] { return app->Run(terminal); });
  auto has = [](std::string s) {
    return [s](const std::string& f) { return f.find(s) != std::string::npos; };
  };
  EXPECT_TRUE(terminal.WaitForFrame(has("2024-05-02 - Newer")));
  terminal.PressKey("enter");
  EXPECT_TRUE(terminal.WaitForFrame(has("Activity Details")));
  terminal.PressKey("esc");
  EXPECT_TRUE(terminal.WaitForFrame(has("enter view")));
  terminal.PressKey("q");
  EXPECT_TRUE(run.get());
}

TEST_F(AppTest, ShiftSSyncsTheWholeHistoryWithItsProgressInTheStatusLine) {
  for (int i = 250; i >= 1; --i)
    garmin.fetched.push_back(
        makeActivity(std::to_string(100 + i), "Run " + std::to_string(i), 1 + i % 28));
  FakeTerminal terminal(80, 24);
  auto has = [](std::string s) {
    return [s](const std::string& f) { return f.find(s) != std::string::npos; };
  };
  // The second page waits until the first page's count is on the screen.
  bool progressShown = false;
  garmin.onFetch = [&] {
    if (garmin.pageStarts.size() == 2)
      progressShown = terminal.WaitForFrame(has("Syncing with Garmin... Fetched 100 activities..."))
                          .has_value();
  };
  auto run = std::async(std::launch::async, [&] { return app->Run(terminal); });
  ASSERT_TRUE(terminal.WaitForFrame(has("S sync all")));
  terminal.PressKey("S");
  EXPECT_TRUE(terminal.WaitForFrame(has("Synced 250 activities")))
      << (terminal.LastFrame() ? terminal.LastFrame()->Plain() : "");
  terminal.PressKey("q");
  EXPECT_TRUE(run.get());
  std::lock_guard lock(garmin.mu);
  EXPECT_TRUE(progressShown);
  EXPECT_EQ(garmin.pageStarts, (std::vector<int64_t>{0, 100, 200}));
  EXPECT_EQ(garmin.seriesAsked.size(), 250u);
  EXPECT_EQ(store.LoadAll()->size(), 252u);
}

TEST_F(AppTest, TerminalFailureIsWrapped) {
  FakeTerminal terminal(80, 24);
  terminal.FailStart(tether::Error::New("no tty"));
  auto st = app->Run(terminal);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "failed to run application: no tty");
  ASSERT_NE(st.error().Cause(), nullptr);
  EXPECT_EQ(st.error().Cause()->Text(), "no tty");
}

TEST(AppNoLoggerTest, AbsentLoggerIsFine) {
  testsupport::TempDir tmp;
  auto store = storage::NewActivityStorage(tmp.path());
  ASSERT_TRUE(store.Save(makeActivity("1", "Run", 1)));
  FakeGarmin garmin;
  auto app = NewApp(store, garmin, nullptr);
  for (const auto& m : RunNow(app->Init())) app->Update(m);
  for (const auto& m : RunNow(app->Update(KeyMsg{"enter"}).cmd)) app->Update(m);
  EXPECT_NE(dynamic_cast<ActivityDetail*>(app->currentModel().get()), nullptr);
}

}  // namespace
}  // namespace pacedeck::tui
