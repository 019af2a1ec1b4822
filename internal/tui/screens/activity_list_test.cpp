#include "internal/tui/screens/activity_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/support/files.h"
#include "internal/tui/keys.h"
#include "internal/tui/screens/test_fakes.h"

namespace pacedeck::screens {
namespace {

using testing::FakeGarmin;
using testing::makeActivity;

// The messages a command produces, batches opened.
std::vector<tui::Msg> run(const tui::Cmd& cmd) { return tui::RunNow(cmd); }

template <typename T>
const T* find(const std::vector<tui::Msg>& msgs) {
  for (const auto& m : msgs) {
    if (const auto* p = m.As<T>()) return p;
  }
  return nullptr;
}

std::vector<std::string> names(const components::List& l) {
  std::vector<std::string> out;
  for (const auto& item : l.Items()) out.push_back(item->FilterValue());
  return out;
}

class ActivityListTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  storage::ActivityStorage store = storage::NewActivityStorage(tmp.path());
  FakeGarmin garmin;
  std::shared_ptr<ActivityList> screen = NewActivityList(store, garmin);

  void save(const models::Activity& a) { ASSERT_TRUE(store.Save(a)); }
  // Feeds `msg` and then every message its command produces, as the loop would.
  void deliver(const tui::Msg& msg) {
    auto r = screen->Update(msg);
    EXPECT_EQ(r.model.get(), screen.get());
    for (const auto& m : run(r.cmd)) deliver(m);
  }
  void start() {
    for (const auto& m : run(screen->Init())) deliver(m);
  }
};

TEST(ActivityItemTest, TitleAndDescription) {
  struct Case {
    const char* type;
    double metres;
    double pace;
    std::string description;
  } cases[] = {
      {"running", 10000, 300, "10.00km  50:00  5:00/km"},
      {"running", 0, 0, "50:00"},
      {"strength_training", 0, 0, "50:00"},
      {"running", 5005, 330, "5.00km  50:00  5:30/km"},
      {"cycling", 10000, 300, "10.00km  50:00  12.0 km/h"},
      {"lap_swimming", 10000, 1070, "10.00km  50:00  1:47/100m"},
  };
  for (const auto& c : cases) {
    auto a = makeActivity("1", "Morning Run", 1, c.metres);
    a.Type = c.type;
    a.Metrics.AvgPace = c.pace;
    activityItem item(std::make_shared<const models::Activity>(a));
    EXPECT_EQ(item.Description(), c.description);
    EXPECT_EQ(item.Title(), "2024-05-01 - Morning Run");
    EXPECT_EQ(item.FilterValue(), "Morning Run");
  }
  // The date is read in its own zone: 23:30 at +02:00 on 1 May is 21:30 UTC, still 1 May;
  // 00:30 at +02:00 on 2 May is 1 May in UTC but shows 2 May.
  auto a = makeActivity("1", "Late", 1);
  ASSERT_TRUE(tether::types::Time::FromCivil(2024, 5, 2, 0, 30, 0, 0, 7200, a.Date));
  EXPECT_EQ(activityItem(std::make_shared<const models::Activity>(a)).Title(), "2024-05-02 - Late");
}

TEST_F(ActivityListTest, InitSignsInAndLoadsTheStoreNewestFirst) {
  save(makeActivity("1", "Older", 1));
  save(makeActivity("2", "Newer", 2));
  start();
  EXPECT_EQ(garmin.connects, 1);
  EXPECT_EQ(names(screen->list()), (std::vector<std::string>{"Newer", "Older"}));
  EXPECT_EQ(screen->list().SelectedItem()->FilterValue(), "Newer");
  EXPECT_FALSE(screen->isLoading());
  EXPECT_EQ(screen->statusMsg().Plain(), "");
}

TEST_F(ActivityListTest, EnterSendsTheSelectedActivity) {
  save(makeActivity("1", "Older", 1));
  save(makeActivity("2", "Newer", 2));
  start();
  deliver(tui::KeyMsg{"down"});
  auto r = screen->Update(tui::KeyMsg{"enter"});
  const auto* sel = find<ActivitySelectedMsg>(run(r.cmd));
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->Activity->Name, "Older");
  EXPECT_EQ(sel->Activity->ID, "1");
}

TEST_F(ActivityListTest, EmptyStoreEnterDoesNothingAndSSyncs) {
  start();
  EXPECT_TRUE(screen->list().Items().empty());
  EXPECT_TRUE(run(screen->Update(tui::KeyMsg{"enter"}).cmd).empty());

  garmin.fetched = {makeActivity("7", "Fetched", 3)};
  auto r = screen->Update(tui::KeyMsg{"s"});
  EXPECT_TRUE(screen->isLoading());
  EXPECT_NE(screen->View().Plain().find("Syncing with Garmin..."), std::string::npos);
  for (const auto& m : run(r.cmd)) deliver(m);
  EXPECT_EQ(garmin.lastCount, 50);
  EXPECT_FALSE(screen->isLoading());
  EXPECT_EQ(screen->statusMsg().Plain(), "Synced 1 activities");
  EXPECT_EQ(names(screen->list()), (std::vector<std::string>{"Fetched"}));
}

TEST_F(ActivityListTest, SyncReloadsTheWholeStoreAndCountsZeroToo) {
  save(makeActivity("1", "Kept", 1));
  start();
  garmin.fetched = {makeActivity("2", "New", 5)};
  deliver(tui::KeyMsg{"s"});
  EXPECT_EQ(names(screen->list()), (std::vector<std::string>{"New", "Kept"}));
  EXPECT_EQ(screen->statusMsg().Plain(), "Synced 1 activities");

  garmin.fetched = {};
  deliver(tui::KeyMsg{"s"});
  EXPECT_EQ(screen->statusMsg().Plain(), "Synced 0 activities");
  EXPECT_EQ(names(screen->list()), (std::vector<std::string>{"New", "Kept"}));
  // The lock was given back each time.
  EXPECT_TRUE(store.AcquireLock());
}

TEST_F(ActivityListTest, SWhileSyncingStartsNothing) {
  start();
  auto first = screen->Update(tui::KeyMsg{"s"});
  ASSERT_TRUE(first.cmd);
  auto second = screen->Update(tui::KeyMsg{"s"});
  EXPECT_TRUE(run(second.cmd).empty());
  EXPECT_EQ(garmin.lastCount, 0);  // no fetch has run yet
}

TEST_F(ActivityListTest, SyncFailuresShowTheErrorAndKeepTheItems) {
  save(makeActivity("1", "Kept", 1));
  start();

  // Another sync holds the lock: that lock stays taken.
  ASSERT_TRUE(store.AcquireLock());
  deliver(tui::KeyMsg{"s"});
  EXPECT_EQ(screen->statusMsg().Plain(),
            "                                         \n"
            "⚠️  Sync failed: sync already in progress\n"
            "Press 's' to retry                       ");
  EXPECT_EQ(screen->statusMsg().lines()[1].spans[0].fg, 196);
  EXPECT_FALSE(screen->isLoading());
  EXPECT_EQ(names(screen->list()), (std::vector<std::string>{"Kept"}));
  EXPECT_FALSE(store.AcquireLock());
  ASSERT_TRUE(store.ReleaseLock());

  // A fetch failure releases the lock it took.
  garmin.fetchError = tether::Error::New("network down");
  deliver(tui::KeyMsg{"s"});
  EXPECT_EQ(screen->statusMsg().lines()[1].Plain(), "⚠️  Sync failed: network down");
  EXPECT_TRUE(store.AcquireLock());
  // The coloured text keeps its colour in the view.
  const auto view = screen->View();
  EXPECT_EQ(view.lines()[view.Height() - 2].spans[0].fg, 196);
}

TEST_F(ActivityListTest, FailedSignInIsShownAndTheListStillLoads) {
  save(makeActivity("1", "Kept", 1));
  garmin.connectError =
      tether::Error::Authentication("this account asks for a second factor; run `pacedeck login`");
  // The sign-in is a command of its own beside the load, never a wait inside Init.
  const auto msgs = run(screen->Init());
  EXPECT_NE(find<activitiesLoadedMsg>(msgs), nullptr);
  ASSERT_NE(find<signInMsg>(msgs), nullptr);
  for (const auto& m : msgs) deliver(m);
  EXPECT_EQ(names(screen->list()), (std::vector<std::string>{"Kept"}));
  ASSERT_EQ(screen->statusMsg().lines().size(), 3u);
  EXPECT_EQ(screen->statusMsg().lines()[1].Plain(),
            "⚠️  Sign-in failed: authentication error: this account asks for a second factor; "
            "run `pacedeck login`");
  EXPECT_EQ(screen->statusMsg().lines()[1].spans[0].fg, 196);
  EXPECT_EQ(screen->statusMsg().lines()[2].Plain().substr(0, 18), "Press 's' to retry");

  // A sync under way reports for itself: a late sign-in failure does not overwrite its line.
  screen->Update(loadingMsg{true});
  screen->Update(syncCompleteMsg{1});
  screen->Update(signInMsg{tether::Error::New("late")});
  EXPECT_EQ(screen->statusMsg().Plain(), "Synced 1 activities");

  // A sign-in that worked leaves the status line alone.
  screen->Update(loadingMsg{false});
  screen->Update(signInMsg{});
  EXPECT_EQ(screen->statusMsg().Plain(), "Synced 1 activities");
}

TEST_F(ActivityListTest, LoadFailureIsReportedAsASyncFailure) {
  testsupport::TempDir other;
  auto broken = storage::NewActivityStorage(other.path());
  std::filesystem::remove_all(other / "activities");
  other.Write("activities", "not a directory");
  auto s = NewActivityList(broken, garmin);
  const auto msgs = run(s->Init());
  const auto* err = find<syncErrorMsg>(msgs);
  ASSERT_NE(err, nullptr);
  s->Update(*err);
  EXPECT_NE(s->statusMsg().Plain().find("⚠️  Sync failed: "), std::string::npos);
  EXPECT_TRUE(s->list().Items().empty());
}

TEST_F(ActivityListTest, WindowOfHeightHGivesTheListHMinus4Rows) {
  for (int i = 1; i <= 9; ++i) save(makeActivity(std::to_string(i), "Run " + std::to_string(i), i));
  start();
  deliver(tui::WindowSizeMsg{60, 24});
  EXPECT_EQ(screen->width(), 60);
  EXPECT_EQ(screen->height(), 24);
  EXPECT_EQ(screen->list().Width(), 60);
  EXPECT_EQ(screen->list().Height(), 20);
  const auto view = screen->View();
  const auto& ls = view.lines();
  ASSERT_EQ(view.Height(), 23);  // 20 list rows, the empty line, the help line, the status line
  EXPECT_EQ(ls[0].spans[1], (tui::Span{"Activities", 62, true}));
  EXPECT_EQ(ls[2].spans[0], (tui::Span{"│", 170, false}));
  EXPECT_EQ(ls[2].spans[2].fg, 170);
  EXPECT_EQ(ls[3].spans[2].fg, 243);
  EXPECT_EQ(ls[21].Plain(), "↑↓ navigate • enter view • s sync • S sync all • q back");
  EXPECT_EQ(ls[21].spans[0].fg, 241);
  EXPECT_EQ(ls[22].Plain(), "");
  // A tiny window leaves the list no rows but still draws.
  deliver(tui::WindowSizeMsg{5, 2});
  EXPECT_EQ(screen->list().Height(), 0);
  EXPECT_GT(screen->View().Height(), 0);
}

TEST_F(ActivityListTest, EscQuitsAndSlashOpensNoFilter) {
  save(makeActivity("1", "Run", 1));
  start();
  const auto before = screen->View();
  EXPECT_TRUE(run(screen->Update(tui::KeyMsg{"/"}).cmd).empty());
  EXPECT_EQ(screen->View(), before);
  const auto esc = run(screen->Update(tui::KeyMsg{"esc"}).cmd);
  ASSERT_EQ(esc.size(), 1u);
  EXPECT_TRUE(esc[0].Is<tui::QuitMsg>());
}

TEST_F(ActivityListTest, LoadingMessagesSetTheFlag) {
  deliver(loadingMsg{true});
  EXPECT_TRUE(screen->isLoading());
  const auto line = screen->View().lines().back();
  EXPECT_EQ(line.spans[0], (tui::Span{"Syncing with Garmin...", 214, false}));
  deliver(loadingMsg{false});
  EXPECT_FALSE(screen->isLoading());
}

}  // namespace
}  // namespace pacedeck::screens
