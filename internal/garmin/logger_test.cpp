/*
 * Checks the exact text the console and file loggers produce, what happens to control characters
 * and mismatched formats, and how a log file is opened, appended to and shared between threads.
 * The console cases write into a string stream and compare it whole. Line form is tested through
 * FileLogLine with a fixed civil time, so no result depends on the clock. The remaining cases open
 * real files with NewFileLogger in a temporary directory.
 */
#include "internal/garmin/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/support/files.h"

namespace pacedeck::garmin {
namespace {

namespace fs = std::filesystem;

TEST(CLILogger, PrefixesEachLine) {
  std::ostringstream out;
  CLILogger log(out);
  log.Infof("Fetching %d activities from Garmin Connect", 50);
  log.Warnf("Activity %d has invalid start time", int64_t{42});
  log.Errorf("x %s", std::string("y"));
  log.Debugf("d");
  EXPECT_EQ(out.str(),
            "[INFO] Fetching 50 activities from Garmin Connect\n"
            "[WARN] Activity 42 has invalid start time\n[ERROR] x y\n[DEBUG] d\n");
}

TEST(Loggers, ServiceTextCannotStartALineOrSteerTheTerminal) {
  // Newline and carriage return each become a space, and the escape byte becomes U+FFFD (EF BF
  // BD). The printable rest of the colour sequence, "[31m", stays as plain text.
  const std::string name = "x\ny\rz\x1b[31mRED";
  std::ostringstream out;
  CLILogger log(out);
  log.Infof("[%d/%d] Saved activity: %s", 1, 1, name);
  EXPECT_EQ(out.str(), "[INFO] [1/1] Saved activity: x y z\xEF\xBF\xBD[31mRED\n");
  tether::types::Time t;
  ASSERT_TRUE(tether::types::Time::FromCivil(2025, 3, 3, 14, 5, 9, 0, 3600, t));
  EXPECT_EQ(FileLogLine(t, Level::Info, name),
            "2025/03/03 14:05:09 [INFO] x y z\xEF\xBF\xBD[31mRED\n");
}

TEST(CLILogger, MismatchedFormatIsWrittenAsIs) {
  std::ostringstream out;
  CLILogger log(out);
  // A string for %d makes fmt::sprintf throw format_error, so Sprintf hands back the format
  // itself. Prefix and newline are still added.
  log.Infof("%d items", std::string("three"));
  EXPECT_EQ(out.str(), "[INFO] %d items\n");
}

TEST(FileLogger, LineFormAndTrailingNewline) {
  tether::types::Time t;
  ASSERT_TRUE(tether::types::Time::FromCivil(2025, 3, 3, 14, 5, 9, 0, 3600, t));
  EXPECT_EQ(FileLogLine(t, Level::Warn, "x"), "2025/03/03 14:05:09 [WARN] x\n");
  // A message that brings its own newline does not get a second one.
  EXPECT_EQ(FileLogLine(t, Level::Info, "y\n"), "2025/03/03 14:05:09 [INFO] y\n");
}

TEST(FileLogger, CreatesDirectoryAppendsAndNeverInterleaves) {
  testsupport::TempDir tmp;
  const fs::path dir = tmp.path();
  fs::path file = dir / "sub" / "deeper" / "pacedeck.log";
  {
    // Neither "sub" nor "deeper" exists yet, so opening has to create both.
    auto first = NewFileLogger(file.string());
    ASSERT_TRUE(first) << first.error().Text();
    (*first)->Infof("first");
    ASSERT_TRUE((*first)->Close());
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Group and other write bits are masked out on both sides: modes 0644 and 0664 both pass, 0600
  // does not.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);

  auto second = NewFileLogger(file.string());
  ASSERT_TRUE(second);
  const std::string payload(200, 'z');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) (*second)->Debugf("t%d %s", t, payload);
    });
  // All writers are joined before Close, because writes after it are dropped and would lower the
  // count.
  for (auto& th : threads) th.join();
  ASSERT_TRUE((*second)->Close());

  std::istringstream lines(testsupport::ReadFile(file));
  std::string line;
  int count = 0;
  // The first logger's line must still lead the file: the second open appends and does not
  // truncate.
  std::getline(lines, line);
  EXPECT_NE(line.find("[INFO] first"), std::string::npos);
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_NE(line.find("[DEBUG] t"), std::string::npos);
    // Lines torn or mixed by concurrent writes would not end in the 200 z's, or would move the
    // count away from 1600.
    EXPECT_EQ(line.substr(line.size() - payload.size()), payload);
  }
  EXPECT_EQ(count, 8 * 200);
  fs::remove_all(dir);
}

TEST(FileLogger, UnopenableFileIsAnError) {
  testsupport::TempDir tmp;
  const fs::path dir = tmp.path();
  auto log = NewFileLogger(dir.string());  // a directory cannot be opened for writing
  ASSERT_FALSE(log);
  // rfind with position 0 tests for a prefix; the system's reason after it is left open.
  EXPECT_EQ(log.error().Text().rfind("failed to open log file: ", 0), 0u);
  fs::remove_all(dir);
}

// Someone who may write the storage directory plants these at the log's name.
TEST(FileLogger, PlantedLinkOrPipeIsRefusedAndTheVictimKeepsItsContent) {
  testsupport::TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "precious\n";
  const fs::path log = dir / "pacedeck.log";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string why;
  } cases[] = {
      {"link to another file", [&] { fs::create_symlink(victim, log); }, "is a symbolic link"},
      {"dangling link", [&] { fs::create_symlink(dir / "new-victim", log); },
       "is a symbolic link"},
      {"pipe without a reader", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
       "no such device or address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's plant. Removing a symbolic link takes away the link and not its
    // target, so the victim stays; in the first round there is nothing to remove.
    fs::remove(log);
    c.plant();
    auto opened = NewFileLogger(log.string());
    ASSERT_FALSE(opened);
    std::string text = opened.error().Text();
    // Lower-cased so that the comparison does not hang on the capitals of the error text.
    for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(text, "failed to open log file: " + c.why);
  }
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious\n");
  // Opening through the dangling link with creation allowed would have made this file.
  EXPECT_FALSE(fs::exists(dir / "new-victim"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pacedeck::garmin
