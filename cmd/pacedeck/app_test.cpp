/*
 * Runs whole command lines through Run with fake actions and string streams, so no sync, interface
 * or analysis starts. A table pairs each argument list with the status, the action and settings
 * file it should reach, and the text expected on either stream. The fakes record what they were
 * called with, which shows both the dispatch and the parsed option values. A second test looks at
 * the root help alone.
 */
#include "cmd/pacedeck/app.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "buildinfo/buildinfo.h"

namespace pacedeck::cmd {
namespace {

// What each command line does: its status, what it prints, and which action it ran with which
// settings file.
TEST(CommandTree, EveryCommandLine) {
  // One row of the table. The rows fill the fields by position, so a new field belongs at the end
  // or needs a change in each row.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string ran;  // "sync", "sync --all", "tui", "analyze <target>[ refresh]" or ""
    std::string configFile;
    // Both are searched for as substrings, so a row names only the telling part of a message and
    // does not depend on the parser's exact wording.
    std::string outHas, errHas;
  } cases[] = {
      {{}, 0, "", "", "Terminal-based fitness companion with AI analysis", ""},
      {{"--help"}, 0, "", "", "Sync activities from Garmin Connect", ""},
      {{"sync", "--help"}, 0, "", "", "Sync activities from Garmin Connect", ""},
      {{"help", "sync"}, 0, "", "", "Sync activities from Garmin Connect", ""},
      {{"help"}, 0, "", "", "Start the terminal user interface", ""},
      {{"sync"}, 0, "sync", "", "", ""},
      {{"sync", "--all"}, 0, "sync --all", "", "", ""},
      {{"--config", "my.yaml", "sync", "--all"}, 0, "sync --all", "my.yaml", "", ""},
      {{"sync", "--help"}, 0, "", "", "--all", ""},
      {{"--all"}, 1, "", "", "Error: ", "--all"},
      {{"tui", "--all"}, 1, "", "", "Error: ", "--all"},
      {{"tui"}, 7, "tui", "", "", ""},
      {{"--config", "my.yaml", "sync"}, 0, "sync", "my.yaml", "", ""},
      {{"sync", "--config", "/etc/p.yaml"}, 0, "sync", "/etc/p.yaml", "", ""},
      {{"tui", "--config=x.yaml"}, 7, "tui", "x.yaml", "", ""},
      {{"--version"}, 0, "", "", buildinfo::VersionLine("pacedeck") + "\n", ""},
      {{"analyze"}, 3, "analyze latest", "", "", ""},
      {{"analyze", "12345", "--refresh"}, 3, "analyze 12345 refresh", "", "", ""},
      {{"analyze", "--refresh", "latest", "--config", "c.yaml"},
       3,
       "analyze latest refresh",
       "c.yaml",
       "",
       ""},
      {{"help", "analyze"}, 0, "", "", "--refresh", ""},
      {{"analyze", "1", "2"}, 1, "", "", "Error: ", "2"},
      // Unknown input is refused with the parser's text, then "Error: ...", status 1.
      {{"nope"}, 1, "", "", "Error: ", "nope"},
      {{"--bogus"}, 1, "", "", "Error: ", "bogus"},
      {{"sync", "--bogus"}, 1, "", "", "Error: ", "--bogus"},
      {{"sync", "extra", "words"}, 1, "", "", "Error: ", "extra"},
      {{"tui", "extra"}, 1, "", "", "Error: ", "extra"},
      {{"sync", "tui"}, 1, "", "", "Error: ", "tui"},
      {{"--config"}, 1, "", "", "Error: ", "config"},
      {{"help", "nope"}, 1, "", "", "Error: ", "nope"},
      {{"sync", "--health"}, 0, "sync health", "", "", ""},
      {{"sync", "--health-days", "365"}, 0, "sync health-days 365", "", "", ""},
      {{"sync", "--all", "--health-days", "3660"}, 0, "sync --all health-days 3660", "", "", ""},
      {{"sync", "--health-days", "3661"}, 1, "", "", "Error: ", "health-days"},
      {{"sync", "--health-days", "0"}, 1, "", "", "Error: ", "health-days"},
      {{"sync", "--health-days", "x"}, 1, "", "", "Error: ", "health-days"},
      {{"health"}, 4, "health 28", "", "", ""},
      {{"health", "--days", "7", "--json", "--sync"}, 4, "health 7 json sync", "", "", ""},
      {{"health", "--days", "-1"}, 1, "", "", "Error: ", "days"},
  };
  for (const auto& c : cases) {
    // Names the arguments in a failure message; without it a failed check in this loop would not
    // say which row it belongs to.
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Declared inside the loop so that each row starts with empty records. If no action runs,
    // `ran` stays empty, which is how the rows for help and errors show that nothing was started.
    std::string ran, configFile;
    // The fakes return different statuses (sync 0, tui 7, analyze 3, health 4), so a row also
    // proves that Run hands back the status of the action it chose.
    Actions actions{[&](const config::Environment& env, const garmin::SyncOptions& o) {
                      ran = o.all ? "sync --all" : "sync";
                      if (o.health) ran += " health";
                      // Zero days means the option was not given and adds nothing. `sync --all
                      // --health-days 3660` is recorded as "sync --all health-days 3660".
                      if (o.healthDays > 0) ran += " health-days " + std::to_string(o.healthDays);
                      configFile = env.ConfigFile;
                      return 0;
                    },
                    [&](const config::Environment& env) {
                      ran = "tui";
                      configFile = env.ConfigFile;
                      return 7;
                    },
                    [&](const config::Environment& env, const AnalyzeOptions& o) {
                      ran = "analyze " + o.Target + (o.Refresh ? " refresh" : "");
                      configFile = env.ConfigFile;
                      return 3;
                    },
                    nullptr,
                    [&](const config::Environment& env, const HealthOptions& o) {
                      // The plain `health` row expects "health 28", so it also pins the default
                      // number of days in HealthOptions.
                      ran = fmt::format("health {}{}{}", o.days, o.json ? " json" : "",
                                        o.sync ? " sync" : "");
                      configFile = env.ConfigFile;
                      return 4;
                    }};
    // Separate streams let a row check that the parser's text went to `err` and the short error
    // line to `out`.
    std::ostringstream out, err;
    EXPECT_EQ(cmd::Run(c.args, out, err, actions), c.status);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(configFile, c.configFile);
    EXPECT_NE(out.str().find(c.outHas), std::string::npos) << out.str();
    EXPECT_NE(err.str().find(c.errHas), std::string::npos) << err.str();
    if (c.status == 1) {
      // rfind with position 0 can match only at the start, so this demands that `out` begins with
      // "Error: ". Help text printed to `out` before the error line would fail here.
      EXPECT_EQ(out.str().rfind("Error: ", 0), 0u) << out.str();
    }
  }
}

TEST(CommandTree, RootHelpListsBothCommandsAndTheOptions) {
  std::ostringstream out, err;
  // All the actions are null here. That works because an empty command line reaches the root help
  // without calling any of them.
  ASSERT_EQ(cmd::Run({}, out, err, Actions{}), 0);
  for (const char* want : {"tui", "Start the terminal user interface", "sync", "analyze",
                           "--config", "--version"}) {
    EXPECT_NE(out.str().find(want), std::string::npos) << want << "\n" << out.str();
  }
}

}  // namespace
}  // namespace pacedeck::cmd
