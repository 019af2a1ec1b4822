#include "internal/tui/screens/activity_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

std::string nameOf(const components::ListItemPtr& item) {
  const auto* a = dynamic_cast<const activityItem*>(item.get());
  return a != nullptr ? a->activity()->Name : std::string("<none>");
}

// The names the list shows, the filter applied.
std::vector<std::string> names(const components::List& l) {
  std::vector<std::string> out;
  for (const auto& item : l.VisibleItems()) out.push_back(nameOf(item));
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
    storage::SummaryList rows;
    rows.Add(a, "x.json");
    activityItem item(&rows, 0);
    EXPECT_EQ(item.Description(), c.description);
    EXPECT_EQ(item.Title(), "2024-05-01 - Morning Run");
    EXPECT_EQ(item.FilterValue(), std::string("Morning Run ") + c.type);
  }
  // The date is read in its own zone: 23:30 at +02:00 on 1 May is 21:30 UTC, still 1 May;
  // 00:30 at +02:00 on 2 May is 1 May in UTC but shows 2 May.
  auto a = makeActivity("1", "Late", 1);
  ASSERT_TRUE(tether::types::Time::FromCivil(2024, 5, 2, 0, 30, 0, 0, 7200, a.Date));
  storage::SummaryList rows;
  rows.Add(a, "x.json");
  EXPECT_EQ(activityItem(&rows, 0).Title(), "2024-05-02 - Late");
}

TEST_F(ActivityListTest, InitSignsInAndLoadsTheStoreNewestFirst) {
  save(makeActivity("1", "Older", 1));
  save(makeActivity("2", "Newer", 2));
  start();
  EXPECT_EQ(garmin.connects, 1);
  EXPECT_EQ(names(screen->list()), (std::vector<std::string>{"Newer", "Older"}));
  EXPECT_EQ(nameOf(screen->list().SelectedItem()), "Newer");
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
  EXPECT_EQ(screen->statusMsg().Plain(), "Synced 1 activities, 1 new");
  EXPECT_EQ(names(screen->list()), (std::vector<std::string>{"Fetched"}));
}

TEST_F(ActivityListTest, SyncReloadsTheWholeStoreAndCountsZeroToo) {
  save(makeActivity("1", "Kept", 1));
  start();
  garmin.fetched = {makeActivity("2", "New", 5)};
  deliver(tui::KeyMsg{"s"});
  EXPECT_EQ(names(screen->list()), (std::vector<std::string>{"New", "Kept"}));
  EXPECT_EQ(screen->statusMsg().Plain(), "Synced 1 activities, 1 new");

  // Fetched again: not new any more, beside one that is.
  garmin.fetched = {makeActivity("2", "New", 5), makeActivity("3", "Newest", 6)};
  deliver(tui::KeyMsg{"s"});
  EXPECT_EQ(screen->statusMsg().Plain(), "Synced 2 activities, 1 new");

  garmin.fetched = {};
  deliver(tui::KeyMsg{"s"});
  EXPECT_EQ(screen->statusMsg().Plain(), "Synced 0 activities, 0 new");
  EXPECT_EQ(names(screen->list()), (std::vector<std::string>{"Newest", "New", "Kept"}));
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
  EXPECT_EQ(screen->statusMsg().Plain(), "Synced 1 activities, 0 new");

  // A sign-in that worked leaves the status line alone.
  screen->Update(loadingMsg{false});
  screen->Update(signInMsg{});
  EXPECT_EQ(screen->statusMsg().Plain(), "Synced 1 activities, 0 new");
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

// The frame is exactly the window, whatever the status line holds: the list gets the rows the
// help line and the status leave.
TEST_F(ActivityListTest, TheFrameFitsTheWindowWithEveryStatus) {
  for (int i = 1; i <= 9; ++i) save(makeActivity(std::to_string(i), "Run " + std::to_string(i), i));
  start();
  deliver(tui::WindowSizeMsg{60, 24});
  EXPECT_EQ(screen->width(), 60);
  EXPECT_EQ(screen->height(), 24);
  EXPECT_EQ(screen->list().Width(), 60);
  EXPECT_EQ(screen->list().Height(), 21);
  const auto view = screen->View();
  const auto& ls = view.lines();
  ASSERT_EQ(view.Height(), 24);  // 21 list rows, the empty line, the help line, the status line
  EXPECT_EQ(ls[0].spans[1], (tui::Span{"Activities 1/9", 62, true}));
  EXPECT_EQ(ls[2].spans[0], (tui::Span{"│", 170, false}));
  EXPECT_EQ(ls[2].spans[2].fg, 170);
  EXPECT_EQ(ls[3].spans[2].fg, 243);
  EXPECT_EQ(ls[22].Plain(), "↑↓ navigate • enter view • s/S sync • / filter • q quit");
  EXPECT_EQ(ls[22].spans[0].fg, 241);
  EXPECT_EQ(ls[23].Plain(), "");

  struct Case {
    int width, height;
    std::function<void()> status;
    std::string lastLine;
  } cases[] = {
      {110, 34, [&] { deliver(syncErrorMsg{tether::Error::New("network down")}); },
       "Press 's' to retry"},
      {120, 40, [&] { deliver(syncErrorMsg{tether::Error::New(std::string(300, 'x'))}); },
       "Press 's' to retry"},
      {100, 30,
       [&] {
         deliver(syncCompleteMsg{3, 1});
       },
       "Synced 3 activities, 1 new"},
      {100, 30,
       [&] {
         deliver(syncCompleteMsg{3, 1, 2});
       },
       "Synced 3 activities, 1 new; 2 entries could not be read"},
      {30, 12, [&] { deliver(syncErrorMsg{tether::Error::New("network down")}); },
       "Press 's' to retry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastLine + " at " + std::to_string(c.width));
    deliver(tui::WindowSizeMsg{c.width, c.height});
    c.status();
    const auto v = screen->View();
    ASSERT_EQ(v.Height(), c.height);
    EXPECT_EQ(v.lines()[0].Plain().rfind("  Activities ", 0), 0u);
    for (const auto& l : v.lines()) EXPECT_LE(l.Width(), c.width) << l.Plain();
    std::string last = v.lines().back().Plain();
    last.erase(last.find_last_not_of(' ') + 1);
    EXPECT_EQ(last, c.lastLine);
  }
  // A long error is cut at the width with a mark.
  deliver(tui::WindowSizeMsg{120, 40});
  deliver(syncErrorMsg{tether::Error::New(std::string(300, 'x'))});
  const auto v = screen->View();
  EXPECT_EQ(v.lines()[v.Height() - 2].Plain().substr(v.lines()[v.Height() - 2].Plain().size() - 4),
            "x…");
  // A tiny window leaves the list no rows but still draws.
  deliver(tui::WindowSizeMsg{5, 2});
  EXPECT_EQ(screen->list().Height(), 0);
  EXPECT_GT(screen->View().Height(), 0);
}

// "/" filters by name and sport as typed; keys are text meanwhile; "enter" keeps the filter,
// "esc" drops it, and only an "esc" with nothing open ends the program.
TEST_F(ActivityListTest, SlashFiltersByNameAndSport) {
  auto ride = makeActivity("1", "Evening Ride", 1);
  ride.Type = "cycling";
  save(ride);
  save(makeActivity("2", "Morning Run", 2));
  save(makeActivity("3", "Tempo Run", 3));
  start();
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> shown;
    std::string title;
  } cases[] = {
      {{"/", "r", "u", "n"}, {"Tempo Run", "Morning Run"}, ""},
      {{"/", "C", "Y", "c"}, {"Evening Ride"}, ""},
      {{"/", "t", "e", "m", "p", "o", "space"}, {"Tempo Run"}, ""},  // "space" is no text
      {{"/", "r", "u", "n", " ", "m", "o"}, {"Morning Run"}, ""},    // every word must match
      {{"/", "x", "y", "z"}, {}, ""},
      {{"/", "r", "i", "x", "backspace", "d", "enter"}, {"Evening Ride"},
       "  Activities 1/1 of 3 • \"rid\""},
      {{"/", "q", "s", "esc"}, {"Tempo Run", "Morning Run", "Evening Ride"}, "  Activities 1/3"},
      {{"/", "r", "u", "n", "enter", "esc"}, {"Tempo Run", "Morning Run", "Evening Ride"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    for (const auto& k : c.keys) {
      const auto msgs = run(screen->Update(tui::KeyMsg{k}).cmd);
      EXPECT_EQ(find<tui::QuitMsg>(msgs), nullptr);
      EXPECT_EQ(find<ActivitySelectedMsg>(msgs), nullptr);
    }
    EXPECT_EQ(names(screen->list()), c.shown);
    EXPECT_FALSE(screen->isLoading());  // "s" in a filter starts no sync
    if (!c.title.empty()) {
      EXPECT_EQ(screen->View().lines()[0].Plain(), c.title);
    }
    if (c.shown.empty()) {
      EXPECT_NE(screen->View().Plain().find("No activity matches the filter"), std::string::npos);
    }
    screen->Update(tui::KeyMsg{"esc"});
    if (screen->TakesText()) screen->Update(tui::KeyMsg{"esc"});
  }
  // Enter on a filtered list opens the activity under the cursor.
  for (const char* k : {"/", "r", "i", "d", "e"}) screen->Update(tui::KeyMsg{k});
  const auto opened = run(screen->Update(tui::KeyMsg{"enter"}).cmd);
  EXPECT_EQ(find<ActivitySelectedMsg>(opened), nullptr);  // the first enter applies the filter
  const auto selected = run(screen->Update(tui::KeyMsg{"enter"}).cmd);
  const auto* sel = find<ActivitySelectedMsg>(selected);
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->Activity->Name, "Evening Ride");
  // With the filter gone, "esc" is the quit key it always was.
  screen->Update(tui::KeyMsg{"esc"});
  const auto esc = run(screen->Update(tui::KeyMsg{"esc"}).cmd);
  ASSERT_EQ(esc.size(), 1u);
  EXPECT_TRUE(esc[0].Is<tui::QuitMsg>());
}

TEST_F(ActivityListTest, EmptyStoreSaysHowToFillIt) {
  start();
  deliver(tui::WindowSizeMsg{60, 20});
  EXPECT_NE(screen->View().Plain().find("No activities yet: press s to sync"), std::string::npos);
  EXPECT_EQ(screen->View().lines()[0].Plain(), "  Activities");
}

// "?" lists every key of the screen, and "esc" closes it rather than ending the program.
TEST_F(ActivityListTest, FullHelpListsEveryKeyAndEscClosesIt) {
  for (int i = 1; i <= 30; ++i) save(makeActivity(std::to_string(i), "Run", i));  // pages
  start();
  deliver(tui::WindowSizeMsg{120, 30});
  deliver(tui::KeyMsg{"?"});
  const std::string help = screen->View().Plain();
  for (const char* want : {"↑/k", "↓/j", "→/l/pgdn", "←/h/pgup", "g/home", "G/end", "enter",
                           "view activity", "s ", "sync the latest 50", "S ",
                           "sync the whole history", "/ ", "filter", "esc", "q ", "quit", "?"}) {
    EXPECT_NE(help.find(want), std::string::npos) << want << "\n" << help;
  }
  EXPECT_EQ(screen->View().Height(), 30);
  EXPECT_TRUE(run(screen->Update(tui::KeyMsg{"esc"}).cmd).empty());
  EXPECT_FALSE(screen->list().ShowingFullHelp());
  // The short help lines agree about "q".
  const std::string shortHelp = screen->View().Plain();
  EXPECT_NE(shortHelp.find("q quit"), std::string::npos);
  EXPECT_EQ(shortHelp.find("q back"), std::string::npos);
}

// Quitting mid-sync stops the request, saves nothing more and frees the lock.
TEST_F(ActivityListTest, CancelStopsASyncAndFreesTheLock) {
  start();
  garmin.fetched = {makeActivity("7", "Fetched", 3)};
  auto r = screen->Update(tui::KeyMsg{"s"});
  screen->Cancel();
  const auto msgs = run(r.cmd);
  const auto* err = find<syncErrorMsg>(msgs);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "sync cancelled");
  EXPECT_TRUE(store.LoadSummaries()->empty());
  EXPECT_TRUE(store.AcquireLock());
}

TEST_F(ActivityListTest, SyncShowsASpinnerAndTheSecondsGoneBy) {
  auto now = std::chrono::steady_clock::time_point{};
  auto s = NewActivityList(store, garmin, [&] { return now; });
  auto r = s->Update(tui::KeyMsg{"s"});
  EXPECT_EQ(s->View().lines().back().Plain(), "⠋ Syncing with Garmin... 0s");
  now += std::chrono::milliseconds(2500);
  const auto msgs = run(r.cmd);
  ASSERT_NE(find<tui::AfterMsg>(msgs), nullptr);
  s->Update(find<tui::AfterMsg>(msgs)->msg);
  EXPECT_EQ(s->View().lines().back().Plain(), "⠙ Syncing with Garmin... 2s");
  // The result ends the indicator and its ticks.
  s->Update(*find<syncCompleteMsg>(msgs));
  s->Update(loadingMsg{false});
  EXPECT_TRUE(run(s->Update(syncTickMsg{}).cmd).empty());
}

TEST_F(ActivityListTest, LoadingMessagesSetTheFlag) {
  deliver(loadingMsg{true});
  EXPECT_TRUE(screen->isLoading());
  const auto line = screen->View().lines().back();
  EXPECT_EQ(line.spans[0], (tui::Span{"⠋ Syncing with Garmin... 0s", 214, false}));
  deliver(loadingMsg{false});
  EXPECT_FALSE(screen->isLoading());
}

}  // namespace
}  // namespace pacedeck::screens
