// Drives the real `pacedeck tui` in a real terminal (tmux) against the substitute service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/tui/display_width.h"
#include "testing/fake_connect/ai_service.h"
#include "testing/fake_connect/sample_data.h"
#include "testing/fake_connect/signin_fixture.h"
#include "testing/fake_connect/tmux_session.h"
#include "testing/support/files.h"

namespace pacedeck::cmd {
namespace {

namespace fs = std::filesystem;

class TerminalTest : public fake_connect::SignInTest {
 protected:
  void SetUp() override {
    const char* build = std::getenv("PACEDECK_BUILD_DIR");
    if (build == nullptr) GTEST_SKIP() << "PACEDECK_BUILD_DIR is not set";
    binary = fs::path(build) / "bin" / "pacedeck";
    if (!fake_connect::TmuxSession::Available()) GTEST_SKIP() << "tmux missing";
    ASSERT_TRUE(fs::exists(binary));
    SignInTest::SetUp();
    if (HasFatalFailure()) return;
    fake_connect::SampleOptions opt;
    opt.anchor = *tether::types::ParseDate("2026-06-30");
    opt.days = 120;
    auto sample = fake_connect::SampleActivities(opt);
    signin().Change([&](auto& c) { c.activities = sample; });
    storage = fs::path(home.path()) / ".pacedeck";
    fake_connect::AddAIRoutes(server().routes(), {"not-a-real-key", std::chrono::milliseconds(20)});
    home.Write(".pacedeck/config.yaml",
               "garmin:\n  username: runner@example.com\n"
               "  password: correct horse battery staple\n"
               "openrouter:\n  apikey: not-a-real-key\n"
               "  baseurl: " + fake_connect::AIBaseURL(server().Port()) + "\n");
    fs::permissions(storage / "config.yaml", fs::perms::owner_read | fs::perms::owner_write);
  }
  void TearDown() override {
    term.reset();
    SignInTest::TearDown();
  }
  std::string Tmux(const std::string& args) { return term ? term->Run(args) : std::string(); }
  std::string Screen() { return term ? term->Screen() : std::string(); }
  bool WaitFor(const std::string& text, int seconds = 30) {
    return term && term->WaitFor(text, seconds);
  }

  // Runs `pacedeck tui` in a 100x30 window; its exit status goes to `status`. `extraEnv` is
  // added to its environment, `after` runs in the shell once it has ended.
  void Start(const std::string& status, const std::string& extraEnv = "",
             const std::string& after = "") {
    std::string env = "env HOME=" + fake_connect::ShellQuote(home.path()) +
                      " LC_ALL=C.UTF-8 TERM=tmux-256color " + extraEnv;
    for (const auto& [k, v] : service_->Variables())
      env += " " + k + "=" + fake_connect::ShellQuote(v);
    const std::string run = env + " " + fake_connect::ShellQuote(binary.string()) +
                            " tui; echo $? > " + fake_connect::ShellQuote(status) + "; " +
                            after + " sleep 30";
    term = std::make_unique<fake_connect::TmuxSession>(run);
  }
  // The exit status written by the run, once it has ended (-1 if it does not).
  int ExitStatus(const std::string& status) {
    for (int i = 0; i < 200 && !fs::exists(status); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(status);
    int code = -1;
    in >> code;
    return code;
  }

  fs::path binary;
  testsupport::TempDir home;
  fs::path storage;
  std::unique_ptr<fake_connect::TmuxSession> term;
};

TEST_F(TerminalTest, SyncOpenBackAndQuit) {
  const std::string status = home / "exit-status";
  Start(status);

  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t s");
  ASSERT_TRUE(WaitFor("Synced 50 activities")) << Screen();
  // The reload of the stored activities follows the status line.
  ASSERT_TRUE(WaitFor("/km")) << Screen();
  std::string list = Screen();
  Tmux("send-keys -t t Enter");
  ASSERT_TRUE(WaitFor("Activity Details")) << Screen();
  Tmux("send-keys -t t Escape");
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t q");
  EXPECT_EQ(ExitStatus(status), 0) << Screen();

  std::ifstream log(storage / "pacedeck.log");
  std::stringstream ss;
  ss << log.rdbuf();
  const std::string text = ss.str();
  EXPECT_NE(text.find("[DEBUG] App.Update() - Received ActivitySelectedMsg for: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[DEBUG] App.Update() - Received BackToListMsg"), std::string::npos);
  // Sign-in progress went to the log, never onto the screen.
  EXPECT_NE(text.find("Logging in to Garmin Connect"), std::string::npos);
  EXPECT_EQ(list.find("Logging in"), std::string::npos);
  EXPECT_EQ(text.find(signin().Get().password), std::string::npos);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(storage / "activities"))
    files += e.path().extension() == ".json";
  EXPECT_EQ(files, 50u);
}

// "esc" with nothing to close leaves the program running; the mouse (as the terminal reports
// it, X10 form: ESC [ M, then button, column and row each plus 32) selects an item with a
// click and opens it with a double click.
TEST_F(TerminalTest, EscAtTheTopDoesNothingAndTheMouseSelectsAndOpens) {
  const std::string status = home / "exit-status";
  Start(status);
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t s");
  ASSERT_TRUE(WaitFor("Synced 50 activities")) << Screen();
  ASSERT_TRUE(WaitFor("Activities 1/50")) << Screen();
  const std::string wheelDown = "send-keys -t t -H 1b 5b 4d 61 25 29";
  for (int i = 0; i < 3; ++i) Tmux("send-keys -t t Escape");
  // An event after the escapes, to know they were read (a letter right after an escape would
  // read as alt and that letter).
  Tmux(wheelDown);
  ASSERT_TRUE(WaitFor("Activities 2/50")) << Screen();
  EXPECT_FALSE(fs::exists(status));
  // Row 8 (0-based) is the third item's first line; column 4.
  const std::string press = "send-keys -t t -H 1b 5b 4d 20 25 29";
  const std::string release = "send-keys -t t -H 1b 5b 4d 23 25 29";
  Tmux(press);
  Tmux(release);
  ASSERT_TRUE(WaitFor("Activities 3/50")) << Screen();
  Tmux(wheelDown);
  ASSERT_TRUE(WaitFor("Activities 4/50")) << Screen();
  Tmux(press);
  Tmux(release);
  Tmux(press);
  Tmux(release);
  ASSERT_TRUE(WaitFor("Activity Details")) << Screen();
  Tmux("send-keys -t t Escape");
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t q");
  EXPECT_EQ(ExitStatus(status), 0) << Screen();
}

// The failed sync's two status lines are the frame's last and stay in view on a real
// terminal; windows too small for anything, and a storm of resizes, leave it working.
// An interface killed while its sync holds the lock leaves the lock file behind; the next
// interface takes it over instead of reporting a sync in progress for good.
TEST_F(TerminalTest, ASecondFactorIsAskedForOnAnInputLineAndATypoForgiven) {
  signin().Change([](auto& c) { c.mfaCode = "424242"; });
  const std::string status = home / "exit-status";
  Start(status);
  ASSERT_TRUE(WaitFor("Code from your authenticator app or e-mail:")) << Screen();
  Tmux("send-keys -t t 1 1 1 1 1 1 Enter");
  // The first prompt looks like the second until the typed keys are drawn: the code must have
  // reached the service before the empty line counts as asked again.
  const auto sent = [&] { return server().Requests("POST", "/sso/verifyMFA/loginEnterMfaCode"); };
  for (int i = 0; i < 600 && sent().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(sent().size(), 1u) << Screen();
  // Refused: asked again, the line empty.
  ASSERT_TRUE(WaitFor("Code from your authenticator app or e-mail: █")) << Screen();
  Tmux("send-keys -t t 4 2 4 2 4 2 Enter");
  // Bounded by the same 30 s as every other wait here, not by a guess at the sign-in's pace.
  for (int i = 0; i < 600 && !fs::exists(storage / "garmin_session.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(storage / "garmin_session.json")) << Screen();
  EXPECT_EQ(Screen().find("Code from your"), std::string::npos) << Screen();
  Tmux("send-keys -t t s");
  ASSERT_TRUE(WaitFor("Synced 50 activities")) << Screen();
  Tmux("send-keys -t t q");
  EXPECT_EQ(ExitStatus(status), 0) << Screen();
}

TEST_F(TerminalTest, QuitWhileACodeIsAskedForEndsAtOnce) {
  signin().Change([](auto& c) { c.mfaCode = "424242"; });
  const std::string status = home / "exit-status";
  Start(status);
  ASSERT_TRUE(WaitFor("Code from your authenticator app or e-mail:")) << Screen();
  Tmux("send-keys -t t q");  // a letter of the code, not the end
  ASSERT_TRUE(WaitFor("e-mail: q█")) << Screen();
  Tmux("send-keys -t t C-c");
  EXPECT_EQ(ExitStatus(status), 0) << Screen();
  EXPECT_FALSE(fs::exists(storage / "garmin_session.json"));
}

TEST_F(TerminalTest, LockOfAKilledInterfaceIsTakenOverByTheNext) {
  std::atomic<bool> release{false};
  server().routes().SetWrapper(
      [&](const fake_connect::RecordedRequest& r, const fake_connect::Handler& next) {
        // The first sync's fetch is held, so that the kill finds the lock taken.
        if (r.path == "/activitylist-service/activities/search/activities") {
          for (int i = 0; i < 3000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return next(r);
      });
  struct Unwrap {
    fake_connect::Routes& routes;
    std::atomic<bool>& release;
    ~Unwrap() {
      release = true;
      routes.SetWrapper({});
    }
  } unwrap{server().routes(), release};

  const fs::path lock = storage / "sync.lock";
  const std::string first = home / "first-status";
  Start(first);
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t s");
  std::string holder;
  for (int i = 0; i < 600 && holder.empty(); ++i) {
    std::ifstream in(lock);
    std::getline(in, holder);
    if (holder.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(holder.empty()) << Screen();
  ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(holder)), SIGKILL), 0);
  EXPECT_EQ(ExitStatus(first), 128 + SIGKILL);
  EXPECT_TRUE(fs::exists(lock));  // nobody gave it back
  release = true;

  term.reset();
  const std::string second = home / "second-status";
  Start(second);
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t s");
  ASSERT_TRUE(WaitFor("Synced 50 activities")) << Screen();
  EXPECT_FALSE(fs::exists(lock));
  Tmux("send-keys -t t q");
  EXPECT_EQ(ExitStatus(second), 0) << Screen();
}

TEST_F(TerminalTest, FailedSyncStaysInViewAndTinyWindowsAreSurvived) {
  fs::create_directories(storage);
  // Held as a running sync holds it: locked, with the holder's process number inside.
  const int held = ::open((storage / "sync.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string pid = std::to_string(::getpid()) + "\n";
  ASSERT_EQ(::write(held, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{held};
  const std::string status = home / "exit-status";
  Start(status);
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t s");
  ASSERT_TRUE(WaitFor("Press 's' to retry")) << Screen();
  std::string screen = Screen();
  while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) screen.pop_back();
  const std::string tail = "Sync failed: sync already in progress\nPress 's' to retry";
  EXPECT_EQ(screen.rfind(tail), screen.size() - tail.size()) << screen;
  EXPECT_TRUE(fs::exists(storage / "sync.lock"));
  // The title stays in view above the two status lines at the sizes people use.
  for (const auto& [w, h] : {std::pair{110, 34}, std::pair{120, 40}, std::pair{100, 30}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Tmux("resize-window -t t -x " + std::to_string(w) + " -y " + std::to_string(h));
    bool fits = false;
    for (int i = 0; i < 100 && !fits; ++i) {
      const std::string shown = Screen();
      fits = shown.rfind("  Activities", 0) == 0 && shown.find("Press 's' to retry") !=
                                                          std::string::npos;
      if (!fits) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(fits) << Screen();
  }

  for (const char* size : {"-x 7 -y 4", "-x 1 -y 1", "-x 8 -y 5", "-x 250 -y 80", "-x 2 -y 60"}) {
    Tmux(std::string("resize-window -t t ") + size);
    Tmux("send-keys -t t Down Enter j Escape");
  }
  for (int i = 0; i < 20; ++i)
    Tmux(std::string("resize-window -t t -x ") + std::to_string(20 + i) + " -y 10");
  Tmux("resize-window -t t -x 100 -y 30");
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t q");
  EXPECT_EQ(ExitStatus(status), 0) << Screen();
}

// "q" during a sync whose answer is slow ends the program at once (the request is cancelled,
// not waited for), frees the lock, and leaves the shell's prompt on a line of its own below
// the last frame. How long it takes is measured by scripts/quit-latency.sh.
TEST_F(TerminalTest, QuitDuringASlowSyncEndsAtOnceWithTheLockFreed) {
  fake_connect::Answer slow = fake_connect::Answer::JSON("[]");
  slow.delay = std::chrono::seconds(120);
  server().Handle("GET", "/activitylist-service/activities/search/activities", slow);
  const std::string status = home / "exit-status";
  Start(status, "", "echo AFTER-THE-PROGRAM;");
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t s");
  ASSERT_TRUE(WaitFor("Syncing with Garmin...")) << Screen();
  for (int i = 0; i < 200 && server().Requests("GET", "/activitylist-service/activities/search/activities").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto asked = std::chrono::steady_clock::now();
  Tmux("send-keys -t t q");
  EXPECT_EQ(ExitStatus(status), 0) << Screen();
  // Well inside the two minutes the answer would take: the request was cancelled.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60));
  const int fd = ::open((storage / "sync.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
  ::close(fd);
  ASSERT_TRUE(WaitFor("AFTER-THE-PROGRAM")) << Screen();
  // The line after the program's is the shell's own; the status line above it is untouched.
  const std::string shown = Screen();
  const size_t at = shown.find("AFTER-THE-PROGRAM");
  ASSERT_GT(at, 0u);
  EXPECT_EQ(shown[at - 1], '\n') << shown;
  EXPECT_NE(shown.find("Syncing with Garmin..."), std::string::npos) << shown;
}

// "t" opens the Trends screen over the synced activities; it fits three window sizes, its
// calendar and bests show, "t" goes back. A second sync that brings older activities names the
// bests they set in the status line.
TEST_F(TerminalTest, TrendsScreenAtThreeSizesAndNewBestsAfterASync) {
  const std::string status = home / "exit-status";
  Start(status);
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t s");
  ASSERT_TRUE(WaitFor("Synced 50 activities")) << Screen();
  ASSERT_TRUE(WaitFor("/km")) << Screen();
  EXPECT_EQ(Screen().find("New best"), std::string::npos) << Screen();
  Tmux("send-keys -t t S");
  ASSERT_TRUE(WaitFor("New best: ", 60)) << Screen();
  EXPECT_NE(Screen().find("longest ride, 142.3 km"), std::string::npos) << Screen();

  Tmux("send-keys -t t t");
  ASSERT_TRUE(WaitFor("Trends • Distance per week • All sports")) << Screen();
  ASSERT_TRUE(WaitFor("Total ")) << Screen();
  Tmux("send-keys -t t y");
  ASSERT_TRUE(WaitFor("Distance per year")) << Screen();
  for (const auto& [w, h] : {std::pair{80, 24}, std::pair{100, 30}, std::pair{160, 48}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Tmux("resize-window -t t -x " + std::to_string(w) + " -y " + std::to_string(h));
    bool fits = false;
    std::string shown;
    for (int i = 0; i < 100 && !fits; ++i) {
      shown = Screen();
      // Title on top, the year's bar and the summary under it, the help at the bottom.
      fits = shown.rfind("  Trends • Distance per year", 0) == 0 &&
             shown.find("    2026 ") != std::string::npos &&
             shown.find("Total ") != std::string::npos && shown.find("period") != std::string::npos;
      if (!fits) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(fits) << shown;
    std::istringstream lines(shown);
    int rows = 0;
    for (std::string line; std::getline(lines, line); ++rows) {
      EXPECT_LE(tui::DisplayWidth(line), w) << line;
    }
    EXPECT_LE(rows, h);
  }
  Tmux("resize-window -t t -x 100 -y 30");
  Tmux("send-keys -t t c");
  ASSERT_TRUE(WaitFor("Training time per day, 52 weeks")) << Screen();
  EXPECT_NE(Screen().find("Mon "), std::string::npos) << Screen();
  Tmux("send-keys -t t r");
  ASSERT_TRUE(WaitFor("longest run")) << Screen();
  ASSERT_TRUE(WaitFor("best average pace over a marathon activity")) << Screen();
  Tmux("send-keys -t t t");
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t q");
  EXPECT_EQ(ExitStatus(status), 0) << Screen();
}

// NO_COLOR paints no colour at all; without it the list is coloured.
TEST_F(TerminalTest, NoColorPaintsNoColour) {
  for (const bool noColor : {false, true}) {
    SCOPED_TRACE(noColor ? "NO_COLOR=1" : "coloured");
    const std::string status = home / (noColor ? "status-plain" : "status-coloured");
    Start(status, noColor ? "NO_COLOR=1" : "");
    ASSERT_TRUE(WaitFor("s sync")) << Screen();
    const std::string painted = Tmux("capture-pane -p -e -t t");
    EXPECT_EQ(painted.find("\x1b[38;5;") == std::string::npos, noColor) << painted;
    Tmux("send-keys -t t q");
    EXPECT_EQ(ExitStatus(status), 0) << Screen();
    term.reset();
  }
}

// The charts use the window: at 80x24 they keep their four rows, at 250x80 they grow; in
// both the axis stands in one column from the top label to the bottom one, and the x-axis is
// labelled in minutes.
TEST_F(TerminalTest, ChartsGrowWithTheWindowAndTheirAxisLinesUp) {
  const std::string status = home / "exit-status";
  Start(status);
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t s");
  ASSERT_TRUE(WaitFor("/km")) << Screen();
  Tmux("send-keys -t t Enter");
  ASSERT_TRUE(WaitFor("Performance Charts")) << Screen();
  struct Size {
    int width, height;
    size_t minRows, maxRows;
  } sizes[] = {{80, 24, 4, 4}, {250, 80, 30, 40}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    Tmux("resize-window -t t -x " + std::to_string(size.width) + " -y " +
         std::to_string(size.height));
    // Scrolled back to the top by the resize: half a page down shows the charts whole.
    ASSERT_TRUE(WaitFor("Activity Details")) << Screen();
    // The chart's rows with an axis mark, from the frame on screen.
    auto gridOf = [](const std::string& screen) {
      std::istringstream lines(screen);
      std::string line;
      std::vector<std::string> grid;
      bool inChart = false;
      while (std::getline(lines, line)) {
        if (line.find("Heart Rate (bpm)") != std::string::npos) inChart = true;
        if (!inChart) continue;
        if (line.find("┤") == std::string::npos && line.find("│") == std::string::npos) {
          if (!grid.empty()) break;
          continue;
        }
        grid.push_back(line);
      }
      return grid;
    };
    std::string screen;
    std::vector<std::string> grid;
    // The frames before the resize reaches the program still show the old size.
    for (int i = 0; i < 100; ++i) {
      Tmux("send-keys -t t d");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      screen = Screen();
      grid = gridOf(screen);
      if (grid.size() >= size.minRows && screen.find("└─") != std::string::npos) break;
    }
    ASSERT_GE(grid.size(), size.minRows) << screen;
    EXPECT_LE(grid.size(), size.maxRows) << screen;
    // The axis mark of the left chart: the same byte offset in every row (the labels and
    // blanks before it are one byte each).
    auto axisAt = [](const std::string& l) {
      const size_t tick = l.find("┤"), bar = l.find("│");
      return std::min(tick, bar);
    };
    for (const auto& row : grid) EXPECT_EQ(axisAt(row), axisAt(grid.front())) << screen;
    EXPECT_NE(screen.find("└─"), std::string::npos) << screen;
  }
  Tmux("send-keys -t t q");
  EXPECT_EQ(ExitStatus(status), 0) << Screen();
}

// "a" streams an analysis in, it is stored and shown again without a request, "A" replaces it,
// and "esc" in the middle of a request goes back at once and keeps the stored text.
TEST_F(TerminalTest, AnalysisStreamsIsStoredShownAgainAndReplaced) {
  const std::string status = home / "exit-status";
  Start(status);
  auto asked = [&] { return server().Requests("POST", fake_connect::kAIPath).size(); };
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  Tmux("send-keys -t t s");
  ASSERT_TRUE(WaitFor("/km")) << Screen();
  Tmux("send-keys -t t Enter");
  ASSERT_TRUE(WaitFor("Activity Details")) << Screen();
  ASSERT_TRUE(WaitFor("a analyse")) << Screen();
  Tmux("send-keys -t t a");
  ASSERT_TRUE(WaitFor("Analysing with deepseek/deepseek-r1-0528")) << Screen();
  ASSERT_TRUE(WaitFor("stored (")) << Screen();
  // Rendered with the analysis rules: headings without "## ", bullets as "•". The text is
  // below the figures and charts: one page down shows its heading.
  Tmux("send-keys -t t f");
  ASSERT_TRUE(WaitFor("AI Analysis")) << Screen();
  std::string screen = Screen();
  EXPECT_NE(screen.find("AI Analysis"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("## "), std::string::npos) << screen;
  EXPECT_EQ(asked(), 1u);
  // The text is below the charts: scrolling down reaches the recommendations.
  Tmux("send-keys -t t f f f");
  ASSERT_TRUE(WaitFor("• Keep the next session easy and short.")) << Screen();

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(storage / "analyses")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0]);
  const std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(stored.rfind("## Session summary\n", 0), 0u) << stored;

  // Opened again: the stored text, no request.
  Tmux("send-keys -t t Escape");
  ASSERT_TRUE(WaitFor("2026-06-30 - ")) << Screen();  // the list's items, loaded again
  Tmux("send-keys -t t Enter");
  ASSERT_TRUE(WaitFor("Activity Details")) << Screen();
  Tmux("send-keys -t t f");
  ASSERT_TRUE(WaitFor("AI Analysis")) << Screen();
  EXPECT_EQ(asked(), 1u);

  // "A" asks again and replaces it.
  Tmux("send-keys -t t A");
  ASSERT_TRUE(WaitFor("stored (")) << Screen();
  EXPECT_EQ(asked(), 2u);

  // A slow answer: "esc" leaves at once, the stored text stays.
  fake_connect::Answer slow;
  slow.pieces = fake_connect::AIEvents("## Slow\n- " + std::string(200, 'x') + "\n");
  slow.piece_delay = std::chrono::milliseconds(500);
  server().Handle("POST", fake_connect::kAIPath, slow);
  Tmux("send-keys -t t A");
  ASSERT_TRUE(WaitFor("Slow")) << Screen();
  Tmux("send-keys -t t Escape");
  ASSERT_TRUE(WaitFor("s sync", 3)) << Screen();
  std::ifstream again(files[0]);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), stored);
  Tmux("send-keys -t t q");
  EXPECT_EQ(ExitStatus(status), 0) << Screen();
}

}  // namespace
}  // namespace pacedeck::cmd
