/*
 * Runs the settings loader on real files in a scratch directory and compares what it returns,
 * warns about and leaves on disk. The fixture writes a config.yaml, hands Load a home and a
 * working directory through an Environment, and the tests then look at the Config or the error
 * text. Together they pin the order of the steps: find the file, parse it, make the storage
 * directory, decode the values, check the required ones. Error and warning texts are mostly
 * compared whole, so a change of wording in the loader has to be made here too.
 */
#include "internal/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testing/support/files.h"

namespace pacedeck::config {
namespace {

namespace fs = std::filesystem;

// Five lines, ending inside the openrouter mapping: text appended with two spaces of indent adds a
// key to openrouter, text without indent starts a new top-level key. The API key is there for the
// tests that read it back; validation passes without it.
constexpr const char* kRequired =
    "garmin:\n  username: u\n  password: p\nopenrouter:\n  apikey: k\n";

// A home directory and a separate working directory, both under one scratch directory.
class ConfigTest : public ::testing::Test {
 protected:
  // Runs after the member initializers, so tmp_ and home_ are ready. The .pacedeck directories are
  // not made here; a test that needs one writes a file into it or creates it.
  ConfigTest() {
    fs::create_directories(home());
    fs::create_directories(work());
  }
  // The directory on disk, which stays the same after noHome(); home_ is what Load is told.
  std::string home() const { return tmp_ / "home"; }
  std::string work() const { return tmp_ / "work"; }
  std::string homeDir() const { return tmp_ / "home/.pacedeck"; }
  // Both lambdas hold copies taken now, so noHome() must come before the call to env() it is meant
  // to affect.
  Environment env() const {
    return Environment{.HomeDir = [h = home_] { return h; },
                       .WorkingDir = [w = work()] { return w; }};
  }
  // An empty string is how an Environment says that the home directory is not known.
  void noHome() { home_.clear(); }
  // A config in the home configuration directory with `body` below the required keys.
  void homeConfig(const std::string& body) {
    // With owner-only permissions Load has no reason to warn that others may read the password, a
    // line that would upset the tests comparing the whole warning list.
    fs::permissions(tmp_.Write("home/.pacedeck/config.yaml", body),
                    fs::perms::owner_read | fs::perms::owner_write);
  }
  // Builds a new Environment on each call, so it sees the latest home_. It uses EXPECT because
  // ASSERT cannot return from a function with a value; if loading succeeds, the empty string makes
  // the caller's comparison fail as well.
  std::string loadError() {
    auto c = Load(env());
    EXPECT_FALSE(c.has_value());
    return c ? std::string() : c.error().Text();
  }

  // Must stay declared before home_, whose initializer reads it: members are initialized in the
  // order of declaration.
  testsupport::TempDir tmp_;
  std::string home_ = tmp_ / "home";
};

// The places are tried as working directory, ~/.pacedeck, ./.pacedeck. The cases drop the leading
// place one by one, so each position is seen to win over those after it.
TEST_F(ConfigTest, SearchOrderFirstDirectoryHoldingTheFileWins) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;  // relative to the scratch directory, given a config each
    std::string want;               // user name of the winner
  } cases[] = {
      {"all three", {"work", "home/.pacedeck", "work/.pacedeck"}, "work"},
      {"home over ./.pacedeck", {"home/.pacedeck", "work/.pacedeck"}, "home/.pacedeck"},
      {"./.pacedeck last", {"work/.pacedeck"}, "work/.pacedeck"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scratch directory for each case, or files of the case before would still be found.
    testsupport::TempDir t;
    for (const auto& d : c.dirs) {
      // The user name is the directory the file lies in, so the loaded value tells which file was
      // read. The storage path is set to keep the directory Load creates inside this scratch
      // directory.
      t.Write(d + "/config.yaml",
              "garmin: {username: " + d +
                  ", password: p}\nopenrouter: {apikey: k}\nstoragepath: " + (t / "data"));
    }
    // A case may have put no file below one of these, as the last one does with home, but both
    // directories should exist all the same.
    fs::create_directories(t / "home");
    fs::create_directories(t / "work");
    Environment e{.HomeDir = [&] { return t / "home"; }, .WorkingDir = [&] { return t / "work"; }};
    auto cfg = Load(e);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
    EXPECT_EQ(cfg->Garmin.Username, c.want);
  }
}

TEST_F(ConfigTest, DirectoryNamedConfigYamlIsNotAConfigFile) {
  // The directory sits in the place searched first, so a check for mere existence would stop here
  // instead of going on to the home configuration.
  fs::create_directories(work() + "/config.yaml");
  homeConfig(kRequired);
  auto c = Load(env());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Garmin.Username, "u");
}

// No file is written at all, so the search runs through its three places and the message has to
// list them in the order they were tried.
TEST_F(ConfigTest, NotFoundNamesEveryPlaceSearchedInOrder) {
  EXPECT_EQ(loadError(), "config file not found - expected config.yaml in: " + work() + ", " +
                             homeDir() + " or " + work() +
                             "/.pacedeck; `pacedeck init` writes one");
}

// The file leaves out the model, the base URL and the storage path; their values must come from
// the defaults, and the default storage path is the home configuration directory.
TEST_F(ConfigTest, RequiredKeysOnlyGiveTheDefaults) {
  homeConfig(kRequired);
  auto c = Load(env());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Garmin.Username, "u");
  EXPECT_EQ(c->Garmin.Password, "p");
  EXPECT_EQ(c->OpenRouter.APIKey, "k");
  EXPECT_EQ(c->OpenRouter.Model, "deepseek/deepseek-r1-0528");
  EXPECT_EQ(c->OpenRouter.BaseURL, "https://openrouter.ai/api/v1");
  EXPECT_EQ(c->StoragePath, homeDir());
  EXPECT_TRUE(fs::is_directory(homeDir()));
}

TEST_F(ConfigTest, StorageDirectoryIsCreatedWithParentsAndMode0755) {
  // None of a, b and c exists yet, so the parents have to be made as well.
  const std::string sp = tmp_ / "a/b/c";
  homeConfig(std::string(kRequired) + "storagepath: " + sp + "\n");
  ::umask(022);
  // The umask is fixed before loading because it takes bits away from the mode given to mkdir:
  // under 077 a directory asked for with 0755 would come out as 0700 and the check below would
  // fail.
  auto c = Load(env());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->StoragePath, sp);
  EXPECT_EQ(fs::status(sp).permissions(), fs::perms(0755));
}

// The user name is checked before the password, and an empty string counts as missing. An empty
// file and one holding only a comment are settings with nothing set, not read errors, so they get
// as far as validation.
TEST_F(ConfigTest, ValidationStopsAtTheFirstMissingValue) {
  struct Case {
    const char* file;
    const char* cause;
  } cases[] = {
      {"", "garmin.username required"},
      {"# only a comment\n", "garmin.username required"},
      {"openrouter: {apikey: k}\n", "garmin.username required"},
      {"garmin: {username: u}\nopenrouter: {apikey: k}\n", "garmin.password required"},
      {"garmin: {username: '', password: p}\nopenrouter: {apikey: k}\n",
       "garmin.username required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    homeConfig(c.file);
    auto r = Load(env());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), std::string("config validation failed: ") + c.cause);
    // The error wraps the one from validation: its text is the prefix plus the cause's text, and
    // the cause can still be reached by itself.
    ASSERT_NE(r.error().Cause(), nullptr);
    EXPECT_EQ(r.error().Cause()->Text(), c.cause);
  }
}

// Storage is created before validation, so a file without a password still leaves the directory
// behind.
TEST_F(ConfigTest, StorageDirectoryExistsEvenWhenValidationFails) {
  const std::string sp = tmp_ / "store";
  homeConfig("garmin: {username: u}\nstoragepath: " + sp + "\n");
  EXPECT_EQ(loadError(), "config validation failed: garmin.password required");
  EXPECT_TRUE(fs::is_directory(sp));
}

TEST_F(ConfigTest, KeysMatchWithoutRegardToCase) {
  const std::string sp = tmp_ / "s";
  // Section names, keys inside them and top-level keys are all written in mixed case. The key that
  // means nothing here only leads to a warning and must not stop the load.
  homeConfig(
      "Garmin:\n  UserName: u\n  PASSWORD: p\nOpenRouter:\n  ApiKey: k\n  MODEL: m\n"
      "  BaseURL: http://127.0.0.1:8080/v1\n"
      "StoragePath: " +
      sp + "\nUnknown: 1\n");
  auto c = Load(env());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Garmin.Username, "u");
  EXPECT_EQ(c->Garmin.Password, "p");
  EXPECT_EQ(c->OpenRouter.APIKey, "k");
  EXPECT_EQ(c->OpenRouter.Model, "m");
  EXPECT_EQ(c->OpenRouter.BaseURL, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(c->StoragePath, sp);
}

// Values are taken from the text in the file, not from a parsed number or boolean: 1.50 keeps its
// last zero, which a conversion through a floating-point number would lose.
TEST_F(ConfigTest, ScalarsOfAnyTypeAreTakenAsWritten) {
  homeConfig(
      "garmin: {username: 12345, password: true}\nopenrouter: {apikey: 1.50, model: "
      "\"a: b\"}\n");
  auto c = Load(env());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Garmin.Username, "12345");
  EXPECT_EQ(c->Garmin.Password, "true");
  EXPECT_EQ(c->OpenRouter.APIKey, "1.50");
  EXPECT_EQ(c->OpenRouter.Model, "a: b");
}

TEST_F(ConfigTest, NullValuesKeepTheDefaults) {
  // The indented line continues the openrouter mapping at the end of kRequired. Both ~ and null
  // are YAML's null and count as not set, unlike an empty string, which is a value.
  homeConfig(std::string(kRequired) + "  model: ~\nstoragepath: null\n");
  auto c = Load(env());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->OpenRouter.Model, "deepseek/deepseek-r1-0528");
  EXPECT_EQ(c->StoragePath, homeDir());
}

// Off and yes are accepted beside true and false, and null leaves the default, on. The empty
// warning list also shows that tui.mouse is among the known keys.
TEST_F(ConfigTest, MouseIsOnUnlessTurnedOff) {
  struct Case {
    const char* body;
    bool mouse;
  } cases[] = {{"", true},
               {"tui:\n  mouse: false\n", false},
               {"tui: {mouse: Off}\n", false},
               {"tui: {mouse: yes}\n", true},
               {"tui: {mouse: ~}\n", true}};
  for (const auto& c : cases) {
    homeConfig(std::string(kRequired) + c.body);
    auto loaded = Load(env());
    ASSERT_TRUE(loaded.has_value()) << c.body << loaded.error().Text();
    EXPECT_EQ(loaded->TUI.Mouse, c.mouse) << c.body;
    EXPECT_TRUE(loaded->Warnings.empty()) << c.body;
  }
  // A word that is no boolean is an error and does not fall back to the default.
  homeConfig(std::string(kRequired) + "tui: {mouse: sometimes}\n");
  const std::string err = loadError();
  EXPECT_NE(err.find("'tui.mouse' expected true or false, got \"sometimes\""), std::string::npos)
      << err;
}

// The path is expanded before it is stored in the Config: with a home of /h, ~/runs becomes
// /h/runs. A value such as ~other stays as written and is an ordinary relative name.
TEST_F(ConfigTest, StoragePathUnderTheHomeDirectory) {
  struct Case {
    std::string value;
    std::string want;
  } cases[] = {
      {"~/runs", home() + "/runs"},
      {"\"~\"", home()},  // a bare ~ is YAML's null, which keeps the default
      {"\"~/a b/c\"", home() + "/a b/c"},
      // Only a leading "~" alone or before "/" means home, as in a shell.
      {"~other", "~other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    homeConfig(std::string(kRequired) + "storagepath: " + c.value + "\n");
    auto cfg = Load(env());
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
    EXPECT_EQ(cfg->StoragePath, c.want);
    // A wanted path without a leading slash is looked for under the working directory, where Load
    // makes relative storage.
    EXPECT_TRUE(fs::is_directory(c.want[0] == '/' ? c.want : work() + "/" + c.want));
  }
  // Had ~/runs been used without expansion, a directory literally named ~ would have appeared
  // here.
  EXPECT_FALSE(fs::exists(work() + "/~"));

  // Written to the working directory, since the copy under home is no longer searched once the
  // home is unknown. The file is found and the load then fails on the path, as ~ cannot be
  // expanded.
  tmp_.Write("work/config.yaml", std::string(kRequired) + "storagepath: ~/runs\n");
  noHome();
  EXPECT_EQ(loadError(),
            "failed to create storage path: ~/runs begins with ~ but the home directory is not "
            "known");
}

// Names are printed as written in the file, with a suggestion only when some known key is near:
// colour gets none. An unknown section is reported once and its contents are not looked into, so
// pasword below garmin2 adds no line of its own.
TEST_F(ConfigTest, UnknownKeysAreWarnedAboutWithTheNearestKnownOne) {
  const std::string file = homeDir() + "/config.yaml";
  struct Case {
    std::string body;  // after the required keys
    std::vector<std::string> warnings;
  } cases[] = {
      {"", {}},
      {"STORAGEPATH: " + homeDir() + "\n", {}},  // a known key in another case
      {"storgepath: /tmp/x\n", {file + ":5: unknown key storgepath: did you mean storagepath?"}},
      {"garmin2:\n  pasword: x\n", {file + ":5: unknown key garmin2: did you mean garmin?"}},
      {"colour: blue\n", {file + ":5: unknown key colour"}},
      {"openrouter:\n  modle: m\n  apikey: k\n  Colour: x\n",
       {file + ":6: unknown key openrouter.modle: did you mean openrouter.model?",
        file + ":8: unknown key openrouter.Colour"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    homeConfig("garmin:\n  username: u\n  password: p\n  pasword: p\n" + c.body);
    auto cfg = Load(env());
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
    std::vector<std::string> want = {file + ":4: unknown key garmin.pasword: did you mean "
                                     "garmin.password?"};
    want.insert(want.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(cfg->Warnings, want);
  }
}

TEST_F(ConfigTest, ReadErrorsNameTheFileAndLine) {
  const std::string file = homeDir() + "/config.yaml";
  struct Case {
    const char* body;
    std::string want;
  } cases[] = {
      {"garmin:\n  username: u\n    password: p\n",
       "config read error: " + file + ":3: illegal map value"},
      {"garmin: [unclosed\n", "config read error: " + file + ":2: end of sequence flow not found"},
      {"- a\n- b\n", "config read error: " + file + ":1: the document is a list, not a mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    homeConfig(c.body);
    EXPECT_EQ(loadError(), c.want);
  }
}

TEST_F(ConfigTest, GivenFileIsReadInsteadOfSearching) {
  // This file would win a search, so reading the user name "given" proves that no search took
  // place.
  tmp_.Write("work/config.yaml", "garmin: {username: searched, password: p}\nopenrouter: "
                                 "{apikey: k}\n");
  tmp_.Write("elsewhere/mine.yml", "garmin: {username: given, password: p}\nopenrouter: "
                                   "{apikey: k}\n");
  struct Case {
    std::string file;
    std::string user;  // empty: an error
    std::string error;
  } cases[] = {
      {tmp_ / "elsewhere/mine.yml", "given", ""},
      {"../elsewhere/mine.yml", "given", ""},  // against the working directory
      {tmp_ / "elsewhere/none.yaml", "",
       "config file not found: " + (tmp_ / "elsewhere/none.yaml") + " (`pacedeck --config " +
           (tmp_ / "elsewhere/none.yaml") + " init` writes one)"},
      {tmp_ / "elsewhere", "",
       "config file not found: " + (tmp_ / "elsewhere") + " (`pacedeck --config " +
           (tmp_ / "elsewhere") + " init` writes one)"},
  };
  // A given file that is missing, or is a directory, is an error at once; Load does not fall back
  // to the file in the working directory. The message repeats the path in the command that would
  // create it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Environment e = env();
    e.ConfigFile = c.file;
    auto cfg = Load(e);
    if (c.user.empty()) {
      ASSERT_FALSE(cfg.has_value());
      EXPECT_EQ(cfg.error().Text(), c.error);
    } else {
      ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
      EXPECT_EQ(cfg->Garmin.Username, c.user);
    }
  }
}

// The Config keeps data/x while the directory is made under the Environment's working directory.
// The process itself stays in its own directory, so creating the path without resolving it first
// would fail the second check.
TEST_F(ConfigTest, RelativeStoragePathIsKeptAsWrittenAndMadeUnderTheWorkingDirectory) {
  homeConfig(std::string(kRequired) + "storagepath: data/x\n");
  auto c = Load(env());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->StoragePath, "data/x");
  EXPECT_TRUE(fs::is_directory(work() + "/data/x"));
}

TEST_F(ConfigTest, StoragePathThatCannotBeCreated) {
  // A regular file standing where a directory is needed, first as the storage path itself and then
  // as its parent. In the second case the error names the parent, because that is where creation
  // stops.
  const std::string file = tmp_.Write("plain", "x");
  struct Case {
    std::string value;
    std::string want;
  } cases[] = {
      {"\"\"", "failed to create storage path: mkdir : no such file or directory"},
      {file, "failed to create storage path: mkdir " + file + ": not a directory"},
      {file + "/sub", "failed to create storage path: mkdir " + file + ": not a directory"},
  };
  // The quoted empty string is a value and not null, so it does not bring back the default and
  // fails as an empty path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    homeConfig(std::string(kRequired) + "storagepath: " + c.value + "\n");
    EXPECT_EQ(loadError(), c.want);
  }
}

// Both places that depend on the home directory drop out: ~/.pacedeck is left out of the search
// and of the message, and the default storage path becomes the relative .pacedeck.
TEST_F(ConfigTest, WithoutHomeOnlyTheWorkingDirectoryIsSearched) {
  noHome();
  EXPECT_EQ(loadError(), "config file not found - expected config.yaml in: " + work() + " or " +
                             work() + "/.pacedeck; `pacedeck init` writes one");

  tmp_.Write("work/.pacedeck/config.yaml", kRequired);
  auto c = Load(env());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->StoragePath, ".pacedeck");
  EXPECT_TRUE(fs::is_directory(work() + "/.pacedeck"));
}

TEST_F(ConfigTest, FileThatIsNotASettingsMappingIsAReadError) {
  // A list left open, a list, a bare scalar and a line indented with a tab, which YAML does not
  // allow. The second and third are valid YAML but hold no keys.
  const char* files[] = {"garmin: [unclosed\n", "- a\n- b\n", "just text\n", "a: b\n\tc: d\n"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    homeConfig(f);
    auto r = Load(env());
    ASSERT_FALSE(r.has_value());
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix alone and leaves the parser's wording open.
    EXPECT_EQ(r.error().Text().rfind("config read error: ", 0), 0u) << r.error().Text();
    EXPECT_NE(r.error().Cause(), nullptr);
  }
}

// Opening a pipe without a writer blocks and /dev/zero never ends, so a loader that did not check
// the file type first would hang here rather than fail. The last file has 2097152 bytes, twice the
// limit, and being one long comment it is refused for its size only.
TEST_F(ConfigTest, SettingsFileThatIsNoPlainFileIsRefusedAtOnce) {
  const std::string path = homeDir() + "/config.yaml";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string why;
  } cases[] = {
      {"a pipe nobody writes", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", path); },
       "not a regular file"},
      {"a file of megabytes",
       [&] { tmp_.Write("home/.pacedeck/config.yaml", std::string(2 << 20, '#')); },
       "file too large (more than 1048576 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(homeDir());
    // Clears what the case before left, as mkfifo and create_symlink both fail on an existing
    // name. For a link this removes the link and not its target.
    fs::remove(path);
    c.make();
    EXPECT_EQ(loadError(), "config read error: read " + path + ": " + c.why);
  }
  // A link to a real settings file is the user's own arrangement and is followed.
  fs::remove(path);
  const std::string real = tmp_.Write("dotfiles/pacedeck.yaml", kRequired);
  fs::create_symlink(real, path);
  EXPECT_TRUE(Load(env()).has_value());
}

// The message gives the dotted key, the shape expected and the shape found. These files lack
// required values as well, yet the shape is what gets reported: decoding comes before validation.
TEST_F(ConfigTest, ValueOfTheWrongShapeIsAnUnmarshalError) {
  struct Case {
    const char* file;
    const char* want;
  } cases[] = {
      {"garmin:\n  username:\n    first: a\n",
       "config unmarshal error: 'garmin.username' expected a text, got a mapping"},
      {"garmin: {username: u, password: [a, b]}\n",
       "config unmarshal error: 'garmin.password' expected a text, got a list"},
      {"garmin: joe\n", "config unmarshal error: 'garmin' expected a mapping, got a scalar"},
      {"openrouter: [k]\n", "config unmarshal error: 'openrouter' expected a mapping, got a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    homeConfig(c.file);
    EXPECT_EQ(loadError(), c.want);
  }
  // The default storage directory was made before decoding failed.
  EXPECT_TRUE(fs::is_directory(homeDir()));
}

// The storage path is needed before the other values are decoded, so its shape has to be checked
// before anything is created from it.
TEST_F(ConfigTest, StoragePathThatIsNotATextCreatesNothing) {
  homeConfig(std::string(kRequired) + "storagepath: {a: b}\n");
  EXPECT_EQ(loadError(), "config unmarshal error: 'storagepath' expected a text, got a mapping");
  // Only the config file itself is there: no directory from the mapping's text.
  EXPECT_EQ(std::distance(fs::directory_iterator(homeDir()), fs::directory_iterator()), 1);
  // A relative path made from the mapping would have landed in the working directory.
  EXPECT_TRUE(fs::is_empty(work()));
}

// Three uses of an anchor: merged into a mapping with <<, standing for a single value, and, in the
// second file, standing for a whole section. The helper keys shared and base are unknown ones,
// which only cause warnings.
TEST_F(ConfigTest, AnchorsAliasesAndMergeKeys) {
  homeConfig(
      "shared: &creds\n  username: u\n  password: wrong\n"
      "garmin:\n  <<: *creds\n  password: p\n"
      "openrouter:\n  apikey: &key k\n  model: *key\n"
      "storagepath: " +
      (tmp_ / "s") + "\n");
  auto c = Load(env());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Garmin.Username, "u");
  EXPECT_EQ(c->Garmin.Password, "p");  // a key written beside "<<" wins
  EXPECT_EQ(c->OpenRouter.APIKey, "k");
  EXPECT_EQ(c->OpenRouter.Model, "k");

  homeConfig("base: &b {username: u, password: p}\ngarmin: *b\nopenrouter: {apikey: k}\n");
  c = Load(env());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Garmin.Password, "p");

  // A mapping merged into itself: the search for the missing key ends.
  homeConfig("garmin: &g\n  <<: *g\n  username: u\nopenrouter: {apikey: k}\n");
  EXPECT_EQ(loadError(), "config validation failed: garmin.password required");
}

// Each level merges the one below nine times: 9^8 chains down to the mapping with the user
// name, none with a password. Every mapping is searched once, so the load ends at once instead
// of walking all the chains.
TEST_F(ConfigTest, MergeKeysFanningOutThroughAliasesAreSearchedOnce) {
  // The bottom mapping. With i = 1 the loop adds l1, whose << list names *l0 nine times; l8 does
  // the same with *l7.
  std::string doc = "l0: &l0 {username: u}\n";
  for (int i = 1; i <= 8; ++i) {
    doc += "l" + std::to_string(i) + ": &l" + std::to_string(i) + "\n  <<: [";
    // The first alias goes without a comma, the other eight bring their own.
    for (int k = 0; k < 9; ++k) doc += (k ? ", *l" : "*l") + std::to_string(i - 1);
    doc += "]\n";
  }
  homeConfig(doc + "garmin: *l8\nopenrouter: {apikey: k}\n");
  // A walk along every chain would visit the bottom mapping 43046721 times, while there are only
  // nine different mappings to search. The password is missing on purpose: a search that finds its
  // key could stop early.
  EXPECT_EQ(loadError(), "config validation failed: garmin.password required");
}

// Nesting deep enough to exhaust the stack of a recursive parser is a read error.
TEST_F(ConfigTest, DeeplyNestedCollectionsAreAReadError) {
  // Lists and mappings are both tried. The files have about 100000 and 400000 bytes, below the
  // size limit of 1048576, so it is the nesting and not the size that is refused. A parser that
  // recursed without a limit would crash the whole test program here.
  for (const std::string& open : {std::string("["), std::string("{a: ")}) {
    std::string doc = "garmin: ";
    for (int i = 0; i < 100000; ++i) doc += open;
    homeConfig(doc + "\n");
    EXPECT_EQ(loadError().rfind("config read error: ", 0), 0U) << open;
  }
}

// A mapping first met at the end of the longest merge chain, where its own merges are out of
// reach, is searched again when a shorter chain reaches it.
TEST_F(ConfigTest, MappingMetAgainByAShorterMergeChainIsSearchedDeeper) {
  // x holds no password itself but merges b, which does. c0 merges x, and c1 to c6 each merge the
  // one before.
  std::string doc = "b: &b {password: p}\nx: &x {<<: *b}\nc0: &c0 {<<: *x}\n";
  for (int i = 1; i <= 6; ++i) {
    doc += "c" + std::to_string(i) + ": &c" + std::to_string(i) + " {<<: *c" +
           std::to_string(i - 1) + "}\n";
  }
  // The order in the list matters. Through c6 the mapping x is met eight merges down, through the
  // second entry only one down. If the first visit marked x as done for good, b would never be
  // reached and the password would be missing. With a deeper search limit the chain of c mappings
  // has to grow too, or it would find b by itself.
  homeConfig(doc + "garmin: {<<: [*c6, *x], username: u}\nopenrouter: {apikey: k}\n");
  auto c = Load(env());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Garmin.Password, "p");
}

// Uses the overload that fills the caller's list, the only way to see warnings when no Config
// comes back. The permission warning needs a password in the file and read access for group or
// others: 0640 is enough, and 0644 without a password gives none.
TEST_F(ConfigTest, WarningsComeAlsoWhenLoadingFailsAndBeforeTheError) {
  const std::string file = homeDir() + "/config.yaml";
  struct Case {
    const char* what;
    std::string body;
    unsigned mode;
    std::vector<std::string> warnings;
    std::string error;  // empty: loads
  } cases[] = {
      {"a mistyped key explains the missing one",
       "garmin:\n  username: u\n  passwd: p\n",
       0600,
       {file + ":3: unknown key garmin.passwd: did you mean garmin.password?"},
       "config validation failed: garmin.password required"},
      {"a password others may read",
       "garmin: {username: u, password: p}\n",
       0644,
       {file + " holds your password and others may read it: chmod 600 " + file},
       ""},
      {"readable by the group too",
       "garmin: {username: u, password: p}\n",
       0640,
       {file + " holds your password and others may read it: chmod 600 " + file},
       ""},
      {"no password, nothing to hide",
       "garmin: {username: u}\n",
       0644,
       {},
       "config validation failed: garmin.password required"},
      {"without the AI key everything loads", "garmin: {username: u, password: p}\n", 0600, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    homeConfig(c.body);
    // Has to follow homeConfig, which sets the mode to 0600.
    fs::permissions(file, fs::perms(c.mode));
    std::vector<std::string> warnings;
    auto cfg = Load(env(), warnings);
    // Compared before the result is looked at, as the list must be filled whether or not loading
    // succeeds.
    EXPECT_EQ(warnings, c.warnings);
    if (c.error.empty()) {
      ASSERT_TRUE(cfg) << cfg.error().Text();
      EXPECT_EQ(cfg->File, file);
      EXPECT_TRUE(cfg->Warnings.empty()) << "given to the caller's list instead";
    } else {
      ASSERT_FALSE(cfg);
      EXPECT_EQ(cfg.error().Text(), c.error);
    }
  }
}

TEST_F(ConfigTest, AKeyGivenTwiceIsAnErrorNamingBothLines) {
  const std::string file = homeDir() + "/config.yaml";
  struct Case {
    std::string body;
    std::string error;  // after "config read error: <file>:"
  } cases[] = {
      {"garmin:\n  username: a\n  password: p\n  username: b\n",
       "4: garmin.username is given twice (lines 2 and 4); keep one"},
      {"garmin:\n  username: a\n  UserName: b\n  password: p\n",
       "3: garmin.username is given twice (lines 2 and 3); keep one"},
      {"garmin: {username: a, password: p}\nGarmin: {username: b}\n",
       "2: garmin is given twice (lines 1 and 2); keep one"},
      {"garmin: {username: a, password: p}\nstoragepath: /tmp/a\nStoragePath: /tmp/b\n",
       "3: storagepath is given twice (lines 2 and 3); keep one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    homeConfig(c.body);
    EXPECT_EQ(loadError(), "config read error: " + file + ":" + c.error);
  }
  // Keys an anchor merges in are no repetition: the mapping's own wins, as YAML has it.
  homeConfig("base: &b {username: a, password: p}\ngarmin:\n  <<: *b\n  username: c\n");
  auto cfg = Load(env());
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->Garmin.Username, "c");
}

TEST_F(ConfigTest, StoragePathThatCannotBeTheStoreIsRefusedBeforeAnythingIsMade) {
  // A name that does not look like the root but leads there: only following the link shows it,
  // while /tmp/.. can be recognized from its text.
  fs::create_directory_symlink("/", tmp_ / "rootlink");
  struct Case {
    std::string storagepath;
    std::string cause;
  } cases[] = {
      {"/", "storagepath is the root of the file system: give a directory of its own"},
      {"//", "storagepath is the root of the file system: give a directory of its own"},
      {"/tmp/..", "storagepath is the root of the file system: give a directory of its own"},
      {"\"" + (tmp_ / "x") + "\\0y\"", "storagepath holds a NUL byte"},
      {tmp_ / "rootlink",
       tmp_ / "rootlink" + " is the root of the file system: give a directory of its own"},
  };
  // In the fourth case YAML turns the escape in the quoted value into a real NUL byte, in the
  // middle of the path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storagepath);
    homeConfig("garmin: {username: u, password: p}\nstoragepath: " + c.storagepath + "\n");
    EXPECT_EQ(loadError(), "failed to create storage path: " + c.cause);
  }
  // System calls read a path up to the first NUL, so without the check the directory x would have
  // been created from the part before it.
  EXPECT_FALSE(fs::exists(tmp_ / "x"));
}

// One Config is filled field by field, starting from empty strings, so each step shows which value
// is asked for next.
TEST(ValidateConfig, Order) {
  Config c;
  EXPECT_EQ(validateConfig(c).error().Text(), "garmin.username required");
  c.Garmin.Username = "u";
  EXPECT_EQ(validateConfig(c).error().Text(), "garmin.password required");
  c.Garmin.Password = "p";
  // The AI key is the analysis's own business.
  EXPECT_TRUE(validateConfig(c).has_value());
}

}  // namespace
}  // namespace pacedeck::config
