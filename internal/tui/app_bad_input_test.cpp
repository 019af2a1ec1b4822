// The whole interface on a fake terminal under hostile conditions: terminals too small for
// anything, a storm of resizes, activity names full of terminal commands or far too long, and
// synchronisations that fail in every way the store and the adapter can fail.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/support/files.h"
#include "internal/tui/app.h"
#include "internal/tui/display_width.h"
#include "internal/tui/fake_terminal.h"
#include "internal/tui/paint.h"
#include "internal/tui/screens/activity_list.h"
#include "internal/tui/screens/test_fakes.h"

namespace pacedeck::tui {
namespace {

namespace fs = std::filesystem;
using screens::ActivityList;
using screens::testing::FakeGarmin;
using screens::testing::makeActivity;
using screens::testing::RecordingLogger;
using Screen = FakeTerminal::Screen;

bool hasControl(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    if (IsControl(DecodeRune(s, pos))) return true;
  }
  return false;
}

std::string joined(const Screen& s) {
  std::string out;
  for (const auto& row : s) out += row + "\n";
  return out;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool shows(const Screen& s, const std::string& text) {
  return joined(s).find(text) != std::string::npos;
}

// The activity files and their bytes.
std::map<std::string, std::string> filesIn(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out[e.path().filename()] = ss.str();
  }
  return out;
}

models::Activity withSeries(models::Activity a) {
  std::vector<double> hr, elevation;
  for (int s = 0; s < 3600; ++s) {
    hr.push_back(120 + 35 * std::sin(s / 300.0));
    elevation.push_back(400 + 120 * std::sin(s / 900.0));
  }
  a.Metrics.HeartRateData = std::move(hr);
  a.Metrics.ElevationData = std::move(elevation);
  return a;
}

// Public: the fault table below reaches into it.
class ShellOnTerminal : public ::testing::Test {
 public:
  testsupport::TempDir tmp;
  // Temporary files are always "tmp-7.json", so error texts are exact.
  storage::ActivityStorage store = storage::NewActivityStorage(tmp.path(), [] { return 7u; });
  FakeGarmin garmin;
  RecordingLogger log;
  std::shared_ptr<App> app;
  std::unique_ptr<FakeTerminal> terminal;
  std::future<tether::Status> running;

  std::string activitiesDir() const { return tmp / "activities"; }

  void TearDown() override {
    // A failed check must not leave the loop running.
    if (running.valid()) {
      terminal->Interrupt();
      running.wait();
    }
  }
  void save(const models::Activity& a) { ASSERT_TRUE(store.Save(a)); }
  void run(int width, int height) {
    terminal = std::make_unique<FakeTerminal>(width, height);
    app = NewApp(store, garmin, &log);
    running = std::async(std::launch::async, [this] { return app->Run(*terminal); });
  }
  // Presses `keys`, then waits for the next frame whose text holds every one of `needles`;
  // what the terminal showed of it.
  Screen press(const std::vector<std::string>& keys, const std::vector<std::string>& needles) {
    const size_t from = terminal->FrameCount();
    terminal->PressKeys(keys);
    return waitAfter(from, needles);
  }
  Screen waitAfter(size_t from, const std::vector<std::string>& needles) {
    const auto at = terminal->WaitForFrameAfter(from, [&](const std::string& f) {
      for (const auto& n : needles) {
        if (f.find(n) == std::string::npos) return false;
      }
      return true;
    });
    if (!at) {
      ADD_FAILURE() << "no frame shows " << ::testing::PrintToString(needles) << "; the last:\n"
                    << (terminal->LastFrame() ? terminal->LastFrame()->Plain() : "none");
      return {};
    }
    return terminal->Screens()[*at];
  }
  void quit() {
    terminal->PressKey("q");
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto st = running.get();
    EXPECT_TRUE(st) << st.error().Text();
  }
  ActivityList* list() const { return dynamic_cast<ActivityList*>(app->currentModel().get()); }
  // Every screen fits the terminal and carries nothing a terminal would obey.
  void expectSoundScreens(int width, int height) const {
    for (const Screen& s : terminal->Screens()) {
      EXPECT_LE(s.size(), static_cast<size_t>(std::max(height, 0)));
      for (const auto& row : s) {
        EXPECT_LE(DisplayWidth(row), width) << row;
        EXPECT_FALSE(hasControl(row)) << row;
      }
    }
  }
};

// ---- terminals too small for the screens ----

class TinyTerminalTest : public ShellOnTerminal,
                         public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(TinyTerminalTest, BothScreensKeepAnsweringKeys) {
  const auto [width, height] = GetParam();
  save(withSeries(makeActivity("1", "Older", 1)));
  save(makeActivity("2", "Newer", 2));
  // Too small to show even a name: the lists are loaded at a usable size, then it shrinks,
  // and the shell's log tells which screen the keys reached.
  run(80, 24);
  waitAfter(0, {"Newer"});
  terminal->Resize(width, height);
  terminal->PressKeys({"down", "pgdown", "end", "?", "?", "pgup", "home", "up", "enter"});
  ASSERT_TRUE(log.waitFor("[DEBUG] App.Update() - Received ActivitySelectedMsg for: Newer"));
  terminal->PressKeys({"j", "pgdown", " ", "d", "u", "k", "b", "left", "l", "esc"});
  ASSERT_TRUE(log.waitFor("[DEBUG] App.Update() - Received BackToListMsg"));
  const size_t from = terminal->FrameCount();
  terminal->Resize(80, 24);
  waitAfter(from, {"Older"});
  terminal->Resize(width, height);
  terminal->PressKeys({"down", "enter"});
  ASSERT_TRUE(log.waitFor("[DEBUG] App.Update() - Received ActivitySelectedMsg for: Older"));
  terminal->PressKeys({"G", "pgup", "esc"});
  ASSERT_TRUE(log.waitFor("[DEBUG] App.Update() - Received BackToListMsg", 2));
  // Renderings at the tiny size: the opening pair of each detail screen.
  EXPECT_EQ(log.count("[DEBUG] ActivityDetail.setContent() - Rendering activity: Older"), 2u);
  quit();
  ASSERT_NE(list(), nullptr);
  EXPECT_EQ(list()->width(), width);
  EXPECT_EQ(list()->list().Width(), width);
  EXPECT_EQ(list()->list().Height(), std::max(height - 3, 0));
  const Screen last = *terminal->LastScreen();
  EXPECT_LE(last.size(), static_cast<size_t>(height));
  for (const auto& row : last) EXPECT_LE(DisplayWidth(row), width);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TinyTerminalTest,
                         ::testing::Values(std::pair{0, 0}, std::pair{1, 1}, std::pair{7, 4},
                                           std::pair{8, 5}),
                         [](const auto& p) {
                           return std::to_string(p.param.first) + "x" +
                                  std::to_string(p.param.second);
                         });

// ---- a storm of resizes ----

TEST_F(ShellOnTerminal, AResizeStormEndsAtTheLastSizeOnBothScreens) {
  save(withSeries(makeActivity("1", "Older", 1)));
  save(makeActivity("2", "Newer", 2));
  run(80, 24);
  waitAfter(0, {"Newer"});
  const std::pair<int, int> sizes[] = {{0, 0},   {1, 1},   {7, 4},    {300, 120}, {8, 5},
                                       {45, 13}, {80, 24}, {2, 1000}, {1000, 2}};
  auto storm = [&] {
    for (int i = 0; i < 1000; ++i) {
      const auto [w, h] = sizes[i % std::size(sizes)];
      terminal->Resize(w, h);
      if (i % 10 == 0) terminal->PressKeys({i % 20 == 0 ? "down" : "up"});
    }
  };

  storm();
  terminal->Resize(90, 25);
  // The size the shell last saw reaches the screen it opens.
  press({"home", "enter"}, {"Activity Details"});
  EXPECT_TRUE(log.waitFor("[DEBUG] ActivityDetail.setContent() - Viewport W=90 H=25"));

  storm();
  const size_t from = terminal->FrameCount();
  terminal->Resize(100, 30);
  // The only frame of this width that ends its name line there.
  const Screen detail = waitAfter(from, {"  Newer" + std::string(93, ' ') + "\n"});
  // The viewport's 26 rows, an empty line, the help line, the (empty) status line.
  ASSERT_EQ(detail.size(), 29u);
  EXPECT_EQ(detail[0], "  Newer" + std::string(93, ' '));
  EXPECT_EQ(detail[27], "↑↓ scroll • a analyse • A ask again • ? help • esc back • q quit");
  EXPECT_EQ(log.count("[DEBUG] ActivityDetail.setContent() - Viewport W=100 H=30"), 1u);
  // Opened (two renderings) and resized 1,001 times.
  EXPECT_EQ(log.count("[DEBUG] ActivityDetail.setContent() - Rendering activity: Newer"), 1003u);

  const Screen back = press({"esc"}, {"Older"});
  ASSERT_EQ(back.size(), 30u);  // exactly the window
  EXPECT_EQ(back[0], "  Activities 1/2");
  EXPECT_EQ(back[2].rfind("│ 2024-05-02 - Newer", 0), 0u) << back[2];
  quit();
  EXPECT_EQ(list()->width(), 100);
  EXPECT_EQ(list()->list().Height(), 27);
}

// ---- names that are terminal commands, or far too long ----

TEST_F(ShellOnTerminal, HostileNamesStayInTheirPlaceAndCommandNothing) {
  const std::string longName(10000, 'x');
  const std::vector<std::string> names = {
      "\x1b[2J\x1b[HCleared",
      "Carriage\rReturn",
      "Line\nBreak",
      "Tabs\t\t\t" + std::string(60, 't'),
      longName,
      "Bell\x07 and \xc2\x9b"
      "31m C1",
  };
  for (size_t i = 0; i < names.size(); ++i) {
    auto a = makeActivity(std::to_string(i), names[i], static_cast<int>(10 + i));
    a.Description = std::string(10000, 'd');
    save(a);
  }
  ASSERT_EQ(store.LoadSummaries()->size(), names.size());
  constexpr int kWidth = 60;
  run(kWidth, 20);
  // Newest first: the last name is on top. Five items a page at this height.
  const Screen first = waitAfter(0, {"C1"});
  ASSERT_GE(first.size(), 17u);
  EXPECT_EQ(first[2], "│ 2024-05-15 - Bell and 31m C1");
  // Cut to the width with a tail; tabs count as the four blanks they are drawn as.
  EXPECT_EQ(first[5], "  2024-05-14 - " + std::string(kWidth - 16, 'x') + "…");
  EXPECT_EQ(first[8],
            "  2024-05-13 - Tabs" + std::string(12, ' ') + std::string(kWidth - 32, 't') + "…");
  EXPECT_EQ(first[11], "  2024-05-12 - Line Break");
  EXPECT_EQ(first[3], "│ 10.00km  50:00  5:00/km");
  EXPECT_EQ(first[14], "  2024-05-11 - Carriage Return");
  for (int row : {6, 9, 12, 15}) EXPECT_EQ(first[row], "  10.00km  50:00  5:00/km") << row;
  // The list's own lines are as wide as the terminal at most, before any cutting.
  const auto frame = terminal->Frames().back();
  for (int i = 0; i < 17; ++i) {
    EXPECT_LE(frame.lines()[i].Width(), kWidth) << frame.lines()[i].Plain();
  }
  const Screen second = press({"pgdown"}, {"Cleared"});
  EXPECT_EQ(second[2], "│ 2024-05-10 - [2J[HCleared");

  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<std::string> keys{"home"};
    keys.insert(keys.end(), i, "down");
    keys.push_back("enter");
    const Screen detail = press(keys, {"Activity Details"});
    ASSERT_FALSE(detail.empty());
    EXPECT_EQ(DisplayWidth(detail[0]), kWidth);
    // Only the list's help line, never the detail screen's, says this.
    press({"esc"}, {"s sync"});
  }
  quit();
  expectSoundScreens(kWidth, 20);
}

// ---- synchronisations that fail ----

struct SyncFault {
  const char* name;
  // Breaks something before "s" is pressed; the test's fixture is at hand.
  std::function<void(ShellOnTerminal&)> strike;
  // The error text the status line must show.
  std::function<std::string(const ShellOnTerminal&)> text;
  // Undoes it; a sync then succeeds.
  std::function<void(ShellOnTerminal&)> mend;
  bool lockLeftInPlace = false;
  bool needsNonRoot = false;
};

void PrintTo(const SyncFault& f, std::ostream* os) { *os << f.name; }

class SyncFaultTest : public ShellOnTerminal, public ::testing::WithParamInterface<SyncFault> {};

// The activity every fetch brings unless a fault changes it.
models::Activity fetchedActivity() { return makeActivity("9", "Fetched", 9); }

std::string fetchedFile(const ShellOnTerminal& t) {
  return t.store.dataDir() + "/activities/2024-05-09-Fetched.json";
}

const SyncFault kSyncFaults[] = {
    {"LockHeldByAnotherSync", [](ShellOnTerminal& t) { ASSERT_TRUE(t.store.AcquireLock()); },
     [](const ShellOnTerminal&) { return std::string("sync already in progress"); },
     [](ShellOnTerminal& t) { ASSERT_TRUE(t.store.ReleaseLock()); }, true},
    // The store cannot tell a directory in the lock's place from a held lock.
    {"LockPathIsADirectory", [](ShellOnTerminal& t) { fs::create_directory(t.store.lockPath()); },
     [](const ShellOnTerminal& t) {
       return "sync already in progress: the lock file " + t.store.lockPath() +
              " does not name its holder; delete it if no pacedeck sync is running";
     },
     [](ShellOnTerminal& t) { fs::remove(t.store.lockPath()); }, true},
    {"ServiceAnswersWithAnErrorPage",
     [](ShellOnTerminal& t) {
       std::lock_guard lock(t.garmin.mu);
       t.garmin.fetchError = tether::Error::API(
           "request failed", 503, "<html>\r\n<body>down for maintenance</body>\n</html>");
     },
     [](const ShellOnTerminal&) {
       return std::string(
           "the service answered with a web page instead of data (status 503): try again later");
     },
     [](ShellOnTerminal& t) {
       std::lock_guard lock(t.garmin.mu);
       t.garmin.fetchError.reset();
     }},
    {"SignInRefused",
     [](ShellOnTerminal& t) {
       std::lock_guard lock(t.garmin.mu);
       t.garmin.fetchError = tether::Error::Authentication("invalid username or password");
     },
     [](const ShellOnTerminal&) {
       return std::string("authentication error: invalid username or password");
     },
     [](ShellOnTerminal& t) {
       std::lock_guard lock(t.garmin.mu);
       t.garmin.fetchError.reset();
     }},
    {"ActivitiesDirectoryNotWritable",
     [](ShellOnTerminal& t) { ASSERT_EQ(::chmod(t.activitiesDir().c_str(), 0555), 0); },
     [](const ShellOnTerminal& t) {
       return "saved 0 of 1 activities: failed to create temp file: open " + t.activitiesDir() +
              "/tmp-7.json: permission denied";
     },
     [](ShellOnTerminal& t) { ASSERT_EQ(::chmod(t.activitiesDir().c_str(), 0755), 0); }, false,
     true},
    {"ADirectoryWhereTheActivityFileBelongs",
     [](ShellOnTerminal& t) { fs::create_directory(fetchedFile(t)); },
     [](const ShellOnTerminal& t) {
       return "saved 0 of 1 activities: failed to atomically replace activity file: rename " +
              t.activitiesDir() +
              "/tmp-7.json " + fetchedFile(t) + ": is a directory";
     },
     [](ShellOnTerminal& t) { fs::remove(fetchedFile(t)); }},
    {"ActivityThatCannotBeWritten",
     [](ShellOnTerminal& t) {
       std::lock_guard lock(t.garmin.mu);
       t.garmin.fetched.back().Distance = std::nan("");
     },
     [](const ShellOnTerminal&) {
       return std::string(
           "saved 0 of 1 activities: failed to marshal activity: json: unsupported value: NaN");
     },
     [](ShellOnTerminal& t) {
       std::lock_guard lock(t.garmin.mu);
       t.garmin.fetched.back().Distance = 10000;
     }},
    // The sync itself goes through; reading the store back afterwards fails.
    {"StoreUnreadableAfterTheSync",
     [](ShellOnTerminal& t) {
       std::lock_guard lock(t.garmin.mu);
       t.garmin.fetched.clear();
       t.garmin.onFetch = [&t] { fs::rename(t.activitiesDir(), t.tmp / "moved-away"); };
     },
     [](const ShellOnTerminal& t) {
       return "open " + t.activitiesDir() + ": no such file or directory";
     },
     [](ShellOnTerminal& t) {
       std::lock_guard lock(t.garmin.mu);
       t.garmin.onFetch = nullptr;
       t.garmin.fetched = {fetchedActivity()};
       fs::rename(t.tmp / "moved-away", t.activitiesDir());
     }},
};

TEST_P(SyncFaultTest, StatusSaysWhatFailedAndNothingStoredIsLost) {
  const SyncFault& fault = GetParam();
  if (fault.needsNonRoot && ::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  save(makeActivity("1", "Older", 1));
  save(makeActivity("2", "Newer", 2));
  const auto before = filesIn(activitiesDir());
  garmin.fetched = {fetchedActivity()};
  constexpr int kWidth = 100, kHeight = 30;
  run(kWidth, kHeight);
  waitAfter(0, {"Older"});

  fault.strike(*this);
  if (HasFatalFailure()) return;
  const Screen failed = press({"s"}, {"Sync failed: "});
  ASSERT_EQ(failed.size(), static_cast<size_t>(kHeight));
  // Both lines of the status at the bottom, in view; an error too long for the width ends
  // in "…" at its edge.
  const std::string full = "⚠️  Sync failed: " + fault.text(*this);
  const std::string expected =
      DisplayWidth(full) <= kWidth ? PaintedLines(StyledText(full), kWidth, 1)[0]
                                   : PaintedLines(StyledText(full), kWidth - 1, 1)[0] + "…";
  EXPECT_EQ(rtrim(failed[kHeight - 2]), rtrim(expected));
  EXPECT_EQ(rtrim(failed[kHeight - 1]), "Press 's' to retry");
  EXPECT_FALSE(shows(failed, "Syncing with Garmin..."));
  EXPECT_TRUE(shows(failed, "2024-05-02 - Newer"));
  EXPECT_TRUE(shows(failed, "2024-05-01 - Older"));
  EXPECT_EQ(fs::exists(store.lockPath()), fault.lockLeftInPlace);

  fault.mend(*this);
  if (HasFatalFailure()) return;
  // Every stored activity is still there, byte for byte, and no temporary file is left.
  EXPECT_EQ(filesIn(activitiesDir()), before);

  // The reload and the end of the loading flag arrive in either order.
  const Screen retried = press({"s"}, {"Fetched", "Synced 1 activities, 1 new"});
  EXPECT_EQ(rtrim(retried[kHeight - 1]), "Synced 1 activities, 1 new");
  EXPECT_FALSE(fs::exists(store.lockPath()));
  quit();
  auto after = filesIn(activitiesDir());
  ASSERT_EQ(after.erase("2024-05-09-Fetched.json"), 1u);
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Faults, SyncFaultTest, ::testing::ValuesIn(kSyncFaults),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pacedeck::tui
