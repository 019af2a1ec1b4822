#include "internal/tui/app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "internal/analysis/test_transport.h"
#include "internal/tui/fake_terminal.h"
#include "internal/tui/screens/activity_detail.h"
#include "internal/tui/screens/activity_list.h"
#include "internal/tui/screens/test_fakes.h"
#include "testing/support/files.h"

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
  EXPECT_EQ(detail()->content().lines()[0].Plain().substr(2, 5), "Older");
  EXPECT_EQ(log.count("[DEBUG] App.Update() - Received ActivitySelectedMsg for: Older"), 1u);
  // Created and rendered once more by the shell: the detail's lines twice.
  EXPECT_EQ(log.count("[DEBUG] ActivityDetail.setContent() - Rendering activity: Older"), 2u);
}

TEST_F(AppTest, TheListHoldsSummariesAndTheDetailReadsTheSeriesOfItsFile) {
  models::Activity withSeries = makeActivity("3", "Charted", 3);
  withSeries.Metrics.HeartRateData = std::vector<double>{120, 135, 150};
  withSeries.Metrics.ElevationData = std::vector<double>{};
  ASSERT_TRUE(store.Save(withSeries));
  models::Activity newer = makeActivity("2", "Newer", 2);
  newer.Calories = 432;  // a figure the list does not draw
  ASSERT_TRUE(store.Save(newer));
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

  // A file gone since the list was drawn: the index's summary is shown, and the log says why.
  ASSERT_NE(list(), nullptr);
  deliver(KeyMsg{"down"});
  const auto* second = dynamic_cast<const screens::activityItem*>(list()->list().Items()[1].get());
  ASSERT_NE(second, nullptr);
  const std::string gone = second->file();
  ASSERT_FALSE(gone.empty());
  std::filesystem::remove(tmp / ("activities/" + gone));
  openFirst();
  EXPECT_EQ(detail()->content().lines()[0].Plain().substr(2, 5), "Newer");
  EXPECT_NE(detail()->content().Plain().find("432 kcal"), std::string::npos);
  EXPECT_EQ(log.count("[WARN] Failed to read activity file " + gone + ": open " +
                      (tmp / ("activities/" + gone)) + ": no such file or directory"),
            1u);
}

std::string selectedName(const ActivityList& l) {
  const auto* item = dynamic_cast<const screens::activityItem*>(l.list().SelectedItem().get());
  return item != nullptr ? item->activity()->Name : std::string();
}

// Back on the list nothing was lost: the same screen, its selection, no sign-in, no reload;
// a sync that ends while an activity is open still updates the list.
TEST_F(AppTest, EscOnTheDetailReturnsToTheListAsItWas) {
  start();
  deliver(KeyMsg{"down"});
  const auto listScreen = app->currentModel();
  openFirst();
  ASSERT_TRUE(store.Save(makeActivity("3", "Newest", 3)));
  deliver(KeyMsg{"esc"});
  ASSERT_NE(list(), nullptr);
  EXPECT_EQ(app->currentModel(), listScreen);
  EXPECT_EQ(garmin.connects, 1);
  EXPECT_EQ(log.count("[DEBUG] App.Update() - Received BackToListMsg"), 1u);
  EXPECT_EQ(list()->list().Items().size(), 2u);
  EXPECT_EQ(selectedName(*list()), "Older");

  openFirst();
  deliver(screens::syncCompleteMsg{1, 1});
  ASSERT_NE(detail(), nullptr);
  deliver(KeyMsg{"esc"});
  EXPECT_EQ(list()->list().Items().size(), 3u);
  EXPECT_EQ(selectedName(*list()), "Older");
  EXPECT_EQ(list()->statusMsg().Plain(), "Synced 1 activities, 1 new");
  EXPECT_FALSE(list()->isLoading());
}

// "q" is a letter while a filter is being typed; "ctrl+c" still ends the program.
TEST_F(AppTest, TypingAFilterTakesQ) {
  start();
  deliver(KeyMsg{"/"});
  EXPECT_FALSE(deliver(KeyMsg{"q"}));
  EXPECT_EQ(list()->list().FilterValue(), "q");
  EXPECT_TRUE(deliver(KeyMsg{"ctrl+c"}));
  deliver(KeyMsg{"esc"});
  EXPECT_TRUE(deliver(KeyMsg{"q"}));
}

TEST_F(AppTest, WindowTooSmallSaysSoInOneLine) {
  start();
  struct Case {
    int w, h;
    std::string view;
  } cases[] = {
      {19, 30, "Window too small (…"},
      {60, 7, "Window too small (60x7): pacedeck needs at least 20x8"},
  };
  for (const auto& c : cases) {
    deliver(WindowSizeMsg{c.w, c.h});
    EXPECT_EQ(app->View().Plain(), c.view);
  }
  deliver(WindowSizeMsg{20, 8});
  EXPECT_EQ(app->View(), list()->View());
}

TEST_F(AppTest, SizesGoToTheCurrentScreenAndToEveryNewOne) {
  start();
  deliver(WindowSizeMsg{100, 30});
  EXPECT_EQ(list()->list().Height(), 27);  // the help line takes two rows, the status one
  openFirst();
  EXPECT_EQ(detail()->hrChart().Width, 36);
  EXPECT_EQ(detail()->viewport().Height(), 26);
  // Still two renderings when the shell opens it at a known size.
  EXPECT_EQ(log.count("[DEBUG] ActivityDetail.setContent() - Rendering activity: Newer"), 2u);
  deliver(WindowSizeMsg{80, 20});
  EXPECT_EQ(detail()->viewport().Height(), 16);
  deliver(KeyMsg{"esc"});
  EXPECT_EQ(list()->width(), 80);
  EXPECT_EQ(list()->list().Height(), 17);
}

TEST_F(AppTest, ListResultsLeaveTheDetailScreenShown) {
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
  // The second page waits until the first page's series count is on the screen.
  bool progressShown = false;
  garmin.onFetch = [&] {
    if (garmin.pageStarts.size() == 2)
      progressShown = terminal.WaitForFrame(has("s Series 100/100")).has_value();
  };
  auto run = std::async(std::launch::async, [&] { return app->Run(terminal); });
  ASSERT_TRUE(terminal.WaitForFrame(has("s sync")));
  terminal.PressKey("S");
  EXPECT_TRUE(terminal.WaitForFrame(has("Synced 250 activities")))
      << (terminal.LastFrame() ? terminal.LastFrame()->Plain() : "");
  terminal.PressKey("q");
  EXPECT_TRUE(run.get());
  std::lock_guard lock(garmin.mu);
  EXPECT_TRUE(progressShown);
  EXPECT_EQ(garmin.pageStarts, (std::vector<int64_t>{0, 100, 200}));
  EXPECT_EQ(garmin.seriesAsked.size(), 250u);
  EXPECT_EQ(store.LoadSummaries()->size(), 252u);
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

// Opening an activity shows its stored analysis without a request; an entry that cannot be read
// says why in the status line and leaves the screen working.
TEST(AppAnalysisTest, OpeningShowsTheStoredAnalysisOrWhyItCannotBeRead) {
  testsupport::TempDir tmp;
  storage::ActivityStorage store = storage::NewActivityStorage(tmp.path());
  const auto older = makeActivity("1", "Older", 1);
  const auto newer = makeActivity("2", "Newer", 2);
  ASSERT_TRUE(store.Save(older));
  ASSERT_TRUE(store.Save(newer));
  FakeGarmin garmin;
  auto net = std::make_shared<analysis::testing::ScriptedTransport>();
  auto analyst = std::make_shared<const analysis::Analyst>(
      analysis::Settings{"k", "vendor/m"}, net, analysis::AnalysisStore(tmp.path()),
      [&store]() -> tether::Result<std::vector<models::Activity>> {
        auto sums = store.LoadSummaries();
        if (!sums) return tether::Fail(sums.error());
        std::vector<models::Activity> out;
        for (const auto& s : *sums) out.push_back(*s.activity);
        return out;
      },
      nullptr);
  ASSERT_TRUE(analyst->store().Save("2", "## Kept\n- yes\n"));
  std::filesystem::create_directories(analyst->store().PathOf("1"));
  auto app = NewApp(store, garmin, nullptr, analyst);
  auto open = [&](const models::Activity& a) {
    app->Update(screens::ActivitySelectedMsg{std::make_shared<const models::Activity>(a), ""});
    auto* d = dynamic_cast<ActivityDetail*>(app->currentModel().get());
    EXPECT_NE(d, nullptr);
    return d;
  };

  ActivityDetail* shown = open(newer);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->analysis(), "## Kept\n- yes\n");
  EXPECT_FALSE(shown->statusIsError());
  EXPECT_TRUE(net->requests().empty());

  ActivityDetail* broken = open(older);
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->analysis(), "");
  EXPECT_TRUE(broken->statusIsError());
  EXPECT_NE(broken->status().find("1.md is a directory, not a file"), std::string::npos)
      << broken->status();
  // Still a working screen: it scrolls and goes back.
  app->Update(KeyMsg{"down"});
  auto back = RunNow(app->Update(KeyMsg{"esc"}).cmd);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].Is<screens::BackToListMsg>());
}

}  // namespace
}  // namespace pacedeck::tui
