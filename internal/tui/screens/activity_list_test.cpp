#include "internal/tui/screens/activity_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/tui/keys.h"
#include "internal/tui/screens/test_fakes.h"
#include "testing/support/files.h"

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
  EXPECT_EQ(ls[22].Plain(), "↑↓ navigate • enter view • s sync • / filter • q quit …");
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

TEST_F(ActivityListTest, ACodeASignInAsksForIsTypedOnTheInputLine) {
  start();
  // Set after the start, whose commands run here one after the other: the waiting command
  // is run below, beside the sign-in's thread.
  auto codes = std::make_shared<CodeRequests>();
  screen->SetCodeRequests(codes);
  tether::Result<std::string> got = tether::Fail("not asked");
  std::thread signIn([&] { got = codes->Ask(); });
  for (const auto& m : run(ActivityList::waitForCode(codes))) screen->Update(m);
  ASSERT_TRUE(screen->askingCode());
  EXPECT_TRUE(screen->TakesText());  // "q" is part of a code here, not the end
  for (const char* k : {"q", "1", "2", "backspace", "3", "space"}) screen->Update(tui::KeyMsg{k});
  EXPECT_NE(screen->View().Plain().find("Code from your authenticator app or e-mail: q13█"),
            std::string::npos)
      << screen->View().Plain();
  auto r = screen->Update(tui::KeyMsg{"enter"});
  EXPECT_TRUE(r.cmd);  // waits for the next question
  signIn.join();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "q13");
  EXPECT_FALSE(screen->askingCode());

  // Quitting while a sign-in waits ends the wait with a failure.
  std::thread waiting([&] { got = codes->Ask(); });
  screen->Cancel();
  waiting.join();
  EXPECT_FALSE(got);
  const auto after = run(ActivityList::waitForCode(codes));
  EXPECT_TRUE(after.empty() || !after[0].Is<codeAskedMsg>());
}

TEST_F(ActivityListTest, APasteLongerThanTheFilterIsCutWithANote) {
  save(makeActivity("1", "Morning Run", 1));
  start();
  screen->Update(tui::KeyMsg{"/"});
  for (int i = 0; i < 300; ++i) screen->Update(tui::KeyMsg{"r"});
  EXPECT_EQ(screen->list().FilterValue(), std::string(components::kMaxFilterChars, 'r'));
  EXPECT_NE(screen->View().Plain().find(
                "The filter keeps its first 200 characters; the rest was dropped"),
            std::string::npos)
      << screen->View().Plain();
  screen->Update(tui::KeyMsg{"esc"});
  EXPECT_EQ(screen->View().Plain().find("The filter keeps"), std::string::npos);
}

// "/" filters by name and sport as typed; keys are text meanwhile; "enter" keeps the filter,
// "esc" drops it, and an "esc" with nothing open does nothing.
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
  // With the filter gone, "esc" does nothing: it never ends the program.
  screen->Update(tui::KeyMsg{"esc"});
  EXPECT_EQ(screen->list().GetFilterState(), components::FilterState::Unfiltered);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run(screen->Update(tui::KeyMsg{"esc"}).cmd).empty());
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
  EXPECT_NE(help.find("esc    close help or filter; never quits"), std::string::npos) << help;
  EXPECT_NE(help.find("ctrl+c quit"), std::string::npos) << help;
  EXPECT_EQ(screen->View().Height(), 30);
  EXPECT_TRUE(run(screen->Update(tui::KeyMsg{"esc"}).cmd).empty());
  EXPECT_FALSE(screen->showingHelp());
}

// One key bar, drawn from the screen's one list of keys in each of its states: it never offers
// "q" while "q" is a letter of the filter, and offers "esc" for what it undoes.
TEST_F(ActivityListTest, TheKeyBarFollowsTheScreensState) {
  save(makeActivity("1", "Morning Run", 1));
  start();
  deliver(tui::WindowSizeMsg{120, 30});
  auto bar = [&] {
    const auto view = screen->View();
    return view.lines()[view.lines().size() - 2].Plain();
  };
  struct Case {
    std::vector<std::string> keys;
    std::string bar;
  } cases[] = {
      {{}, "↑↓ navigate • enter view • s sync • / filter • q quit • ? help"},
      {{"/", "r"}, "type to filter • enter apply filter • esc cancel filter"},
      {{"enter"},
       "↑↓ navigate • enter view • s sync • / filter • esc clear filter • q quit • ? help"},
      {{"esc"}, "↑↓ navigate • enter view • s sync • / filter • q quit • ? help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    for (const auto& k : c.keys) deliver(tui::KeyMsg{k});
    EXPECT_EQ(bar(), c.bar);
    // Whatever the bar shows is a key the screen takes just now.
    for (const auto& b : screen->keys()) {
      if (b.bar && b.enabled) {
        EXPECT_NE(c.bar.find(b.helpKey + " " + b.helpDesc), std::string::npos) << b.helpKey;
      }
    }
  }
  // While a sync runs, "s" is not offered.
  const auto sync = screen->Update(tui::KeyMsg{"s"});
  EXPECT_EQ(bar(), "↑↓ navigate • enter view • / filter • q quit • ? help");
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

// The wheel moves the cursor; a press selects the item under it, a second press on it soon
// after opens it; presses between items, or too far apart in time, open nothing.
TEST_F(ActivityListTest, TheMouseSelectsAndADoubleClickOpens) {
  for (int i = 1; i <= 4; ++i) save(makeActivity(std::to_string(i), "Run " + std::to_string(i), i));
  auto now = std::chrono::steady_clock::time_point{};
  screen = NewActivityList(store, garmin, [&now] { return now; });
  start();
  deliver(tui::WindowSizeMsg{80, 30});
  using Action = tui::MouseMsg::Action;
  auto press = [&](int row) {
    return run(screen->Update(tui::MouseMsg{Action::Press, 5, row}).cmd);
  };
  // Rows: the title and a blank line, then two lines an item and one between.
  EXPECT_TRUE(press(8).empty());
  EXPECT_EQ(nameOf(screen->list().SelectedItem()), "Run 2");
  EXPECT_TRUE(press(7).empty());  // between two items: nothing
  EXPECT_EQ(nameOf(screen->list().SelectedItem()), "Run 2");
  now += std::chrono::milliseconds(100);
  EXPECT_TRUE(press(3).empty());  // another item: selected, not opened
  EXPECT_EQ(nameOf(screen->list().SelectedItem()), "Run 4");
  now += std::chrono::milliseconds(600);
  EXPECT_TRUE(press(3).empty());  // the same one, too late for a double click
  now += std::chrono::milliseconds(300);
  const auto msgs = press(2);
  const auto* opened = find<ActivitySelectedMsg>(msgs);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->Activity->Name, "Run 4");
  EXPECT_TRUE(press(1).empty());  // the title
  for (auto [action, want] :
       {std::pair{Action::WheelDown, "Run 3"}, std::pair{Action::WheelDown, "Run 2"},
        std::pair{Action::WheelUp, "Run 3"}}) {
    screen->Update(tui::MouseMsg{action, 0, 0});
    EXPECT_EQ(nameOf(screen->list().SelectedItem()), want);
  }
}

}  // namespace
}  // namespace pacedeck::screens
