/*
 * Tests `pacedeck init` in a temporary home, mostly by calling RunInit with scripted prompts. The
 * written file is read back through config::Load, so the tests cover the template, its quoting and
 * the file modes as well as the messages. The answers come from a queue, and the prompts shown are
 * collected in asked_, which tells whether and in what order the user was asked.
 */
#include "cmd/pacedeck/init.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <sstream>

#include "cmd/pacedeck/app.h"
#include "testing/support/files.h"

namespace pacedeck::cmd {
namespace {

// The permission bits with set-uid, set-gid and sticky. It returns a value, so it cannot use
// ASSERT; a failed stat is reported and gives 0.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class InitTest : public ::testing::Test {
 protected:
  // The lambdas hold copies of the paths and do not depend on the fixture. The "home" folder is
  // not made here: init has to create it.
  config::Environment env() const {
    return config::Environment{.HomeDir = [h = tmp_ / "home"] { return h; },
                               .WorkingDir = [w = tmp_.path()] { return w; }};
  }
  // A terminal that answers the prompts in turn, and what it was asked.
  InitPrompts terminal(std::deque<std::string> answers) {
    // Shared, because `answer` is copied into both prompts and the two must draw from one queue.
    // An empty queue plays the end of input.
    auto queue = std::make_shared<std::deque<std::string>>(std::move(answers));
    auto answer = [this, queue](const std::string& prompt) -> std::optional<std::string> {
      asked_.push_back(prompt);
      if (queue->empty()) return std::nullopt;
      std::string a = queue->front();
      queue->pop_front();
      return a;
    };
    return InitPrompts{.terminal = true, .line = answer, .hidden = answer};
  }
  std::string file() const { return tmp_ / "home/.pacedeck/config.yaml"; }
  int init(const InitPrompts& prompts, const config::Environment& e) {
    // Empties the stream first, so out_ holds the last run's messages alone.
    out_.str("");
    return RunInit(out_, e, prompts);
  }

  testsupport::TempDir tmp_;
  std::ostringstream out_;
  std::vector<std::string> asked_;
};

TEST_F(InitTest, InATerminalAsksForTheEmailAndOptionallyThePassword) {
  // The first case has white space around the e-mail, which must be trimmed, and a password with a
  // quote, a backslash and ": #", which must survive being written as YAML.
  struct Case {
    const char* what;
    std::deque<std::string> answers;
    std::string user;      // as loaded back
    std::string password;  // empty: left to fill in
    std::string says;
  } cases[] = {
      {"both typed",
       {"  you@example.com \n", "p\"a\\ss: #1"},
       "you@example.com",
       "p\"a\\ss: #1",
       "Next: `pacedeck sync`"},
      {"password left",
       {"you@example.com", ""},
       "you@example.com",
       "",
       "Fill in garmin.password there"},
      {"an empty e-mail is asked again",
       {"", "me@example.com", "pw"},
       "me@example.com",
       "pw",
       "Next: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the second case would find the first one's file and be refused.
    std::filesystem::remove_all(tmp_ / "home");
    asked_.clear();
    ASSERT_EQ(init(terminal(c.answers), env()), 0) << out_.str();
    EXPECT_NE(out_.str().find("Wrote " + file()), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find(c.says), std::string::npos) << out_.str();
    EXPECT_EQ(asked_.front(), "Garmin Connect e-mail: ");
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(tmp_ / "home/.pacedeck"), 0700u);

    std::vector<std::string> warnings;
    auto loaded = config::Load(env(), warnings);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    // A file without a password does not load. That the error names garmin.password and not
    // garmin.username shows that the e-mail was written.
    if (c.password.empty()) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().Text(), "config validation failed: garmin.password required");
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().Text();
    EXPECT_EQ(loaded->Garmin.Username, c.user);
    EXPECT_EQ(loaded->Garmin.Password, c.password);
    // The defaults, written out, read back as the defaults; the AI key is left empty.
    EXPECT_EQ(loaded->StoragePath, tmp_ / "home/.pacedeck");
    // The model and base URL were not asked for, so these values come from the template.
    EXPECT_EQ(loaded->OpenRouter.Model, config::kDefaultModel);
    EXPECT_EQ(loaded->OpenRouter.BaseURL, config::kDefaultBaseURL);
    EXPECT_EQ(loaded->OpenRouter.APIKey, "");
  }
}

TEST_F(InitTest, TheEndOfInputAtThePromptWritesNothing) {
  // With no answers queued, the first prompt already meets the end of input.
  EXPECT_EQ(init(terminal({}), env()), 1);
  EXPECT_NE(out_.str().find("Nothing written."), std::string::npos) << out_.str();
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(InitTest, WithoutATerminalWritesTheTemplateAndNamesTheKeysToFill) {
  // As default-made, `terminal` is false and both functions are empty, so nothing can be asked.
  InitPrompts none;
  ASSERT_EQ(init(none, env()), 0);
  EXPECT_NE(out_.str().find("Fill in garmin.username and garmin.password there"), std::string::npos)
      << out_.str();
  const std::string text = testsupport::ReadFile(file());
  // Every key the program reads is in it, with a comment above.
  for (std::string_view key : config::KnownKeys()) {
    // The part after the last dot: "garmin.username" gives "username". For a key without a dot,
    // npos + 1 wraps to 0 and the whole key is taken.
    const std::string leaf(key.substr(key.rfind('.') + 1));
    EXPECT_NE(text.find(leaf + ":"), std::string::npos) << key;
  }
  // The untouched template is readable YAML, but validation stops at the first key left open.
  EXPECT_EQ(config::Load(env()).error().Text(),
            "config validation failed: garmin.username required");
}

TEST_F(InitTest, AnExistingFileIsNeverReplaced) {
  testsupport::WriteFile(file(), "garmin: {username: mine}\n");
  ASSERT_EQ(init(terminal({"x@example.com", "pw"}), env()), 1);
  EXPECT_NE(out_.str().find(file() + " exists already"), std::string::npos) << out_.str();
  // Answers were queued, so an empty list shows that the refusal came before the first prompt.
  EXPECT_TRUE(asked_.empty()) << "asked before refusing";
  EXPECT_EQ(testsupport::ReadFile(file()), "garmin: {username: mine}\n");

  // Not even a link to somewhere else, nor a directory.
  std::filesystem::remove(file());
  // The link's target does not exist, so a plain existence test would see nothing there. Init must
  // still fail, and must not create the target through the link.
  std::filesystem::create_symlink(tmp_ / "elsewhere", file());
  EXPECT_EQ(init(InitPrompts{}, env()), 1);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "elsewhere"));
}

TEST_F(InitTest, ConfigOptionChoosesTheFileAndTheCommandLineReachesIt) {
  Actions actions;
  int inits = 0;
  std::string seen;
  // Stands in for the real action and notes the path that the environment handed over by Run leads
  // to, which is how --config is seen to take effect.
  actions.init = [&](const config::Environment& e) {
    ++inits;
    seen = config::InitPath(e).value_or("?");
    return RunInit(out_, e, InitPrompts{});
  };
  std::ostringstream out, err;
  // The relative path is resolved against the working directory, which env() sets to the temporary
  // folder. The "my" folder does not exist beforehand, so init makes it, with mode 0700.
  EXPECT_EQ(cmd::Run({"--config", "my/settings.yaml", "init"}, out, err, actions, env()), 0);
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(seen, tmp_ / "my/settings.yaml");
  EXPECT_EQ(modeOf(tmp_ / "my/settings.yaml"), 0600u);
  EXPECT_EQ(modeOf(tmp_ / "my"), 0700u);
}

TEST_F(InitTest, ConfigNotFoundNamesInit) {
  // No file was written in this test, so loading must fail with a message that points to the
  // command creating one.
  auto loaded = config::Load(env());
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().Text().find("`pacedeck init` writes one"), std::string::npos)
      << loaded.error().Text();
}

}  // namespace
}  // namespace pacedeck::cmd
