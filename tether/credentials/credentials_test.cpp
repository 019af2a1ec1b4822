#include "tether/credentials/credentials.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "testing/support/files.h"
#include "tether/credentials/dotenv.h"
#include "tether/utils/settings.h"

namespace tether::credentials {
namespace {

class fakeEnv : public Environment {
 public:
  std::optional<std::string> Lookup(const std::string& key) const override {
    auto it = vars.find(key);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  void Set(const std::string& key, const std::string& value) override { vars[key] = value; }
  std::map<std::string, std::string> vars;
};

class fakeFiles : public FileReader {
 public:
  Result<std::string> ReadAll(const std::string& path) const override {
    read_path = path;
    if (!content) return Fail("open .env: no such file or directory");
    return *content;
  }
  std::optional<std::string> content;
  mutable std::string read_path;
};

TEST(ParseDotEnv, AcceptedLineForms) {
  struct Case {
    std::string text;
    EnvEntries want;
  } cases[] = {
      {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"\n# comment\n   \n  # indented comment\nA=1", {{"A", "1"}}},
      {"export A=1\nexport\tB = 2 \n", {{"A", "1"}, {"B", "2"}}},
      {"A=\"quoted # not a comment\"  # comment\n", {{"A", "quoted # not a comment"}}},
      {"A='single \\n literal'\n", {{"A", "single \\n literal"}}},
      {"A=\"esc \\\"q\\\" \\\\ \\n \\$x \\z\"", {{"A", "esc \"q\" \\ \n $x \\z"}}},
      {"A=value # trailing comment\nB=pass#word\nC=#hash",
       {{"A", "value"}, {"B", "pass#word"}, {"C", "#hash"}}},
      {"A=\nB=  \nC=a=b=c", {{"A", ""}, {"B", ""}, {"C", "a=b=c"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"\xEF\xBB\xBFGARMIN_EMAIL=a@b.c", {{"GARMIN_EMAIL", "a@b.c"}}},
      {"exported=1", {{"exported", "1"}}},
      {"A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseDotEnv(c.text);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseDotEnv, JunkLinesFailWithLineNumberButNeverTheirText) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"A=1\nGARMIN_PASSWORD hunter2\n", "line 2: expected KEY=value"},
      {"export GARMIN_PASSWORD", "line 1: expected KEY=value"},
      {"=hunter2", "line 1: invalid variable name"},
      {"MY KEY=hunter2", "line 1: invalid variable name"},
      {"1A=hunter2", "line 1: invalid variable name"},
      {"A=\"hunter2", "line 1: unterminated quoted value"},
      {"A='hunter2", "line 1: unterminated quoted value"},
      {"A=\"hunter\"2", "line 1: unexpected text after quoted value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseDotEnv(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
    EXPECT_EQ(got.error().Text().find("hunter"), std::string::npos);
  }
}

class LoadEnvCredentialsTest : public testing::Test {
 protected:
  fakeEnv env;
  fakeFiles files;
};

TEST_F(LoadEnvCredentialsTest, ReadsDotEnvFromWorkingDirectory) {
  files.content = "GARMIN_EMAIL=me@example.com\nGARMIN_PASSWORD='p w'\nGARMIN_DOMAIN=example.cn\n";
  auto c = LoadEnvCredentials(env, files);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(files.read_path, ".env");
  EXPECT_EQ(c->email, "me@example.com");
  EXPECT_EQ(c->password, "p w");
  EXPECT_EQ(c->domain, "example.cn");
  EXPECT_EQ(env.vars["GARMIN_PASSWORD"], "p w");
}

TEST_F(LoadEnvCredentialsTest, EnvironmentWinsOverFileEvenWhenEmpty) {
  env.vars = {{"GARMIN_EMAIL", "env@example.com"}, {"GARMIN_DOMAIN", ""}};
  files.content =
      "GARMIN_EMAIL=file@example.com\nGARMIN_PASSWORD=a\nGARMIN_PASSWORD=b\n"
      "GARMIN_DOMAIN=file.example\n";
  auto c = LoadEnvCredentials(env, files);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->email, "env@example.com");
  EXPECT_EQ(c->password, "b");  // the last line of the file wins within the file
  EXPECT_EQ(c->domain, "garmin.com");
}

TEST_F(LoadEnvCredentialsTest, MissingFileFailsEvenWithEnvironmentSet) {
  env.vars = {{"GARMIN_EMAIL", "a"}, {"GARMIN_PASSWORD", "b"}};
  auto c = LoadEnvCredentials(env, files);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "error loading .env file: open .env: no such file or directory");
  ASSERT_NE(c.error().Cause(), nullptr);
  EXPECT_EQ(c.error().Cause()->Text(), "open .env: no such file or directory");
}

TEST_F(LoadEnvCredentialsTest, JunkFileFailsWithoutSettingAnything) {
  files.content = "GARMIN_EMAIL=a\nGARMIN_PASSWORD b\n";
  auto c = LoadEnvCredentials(env, files);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "error loading .env file: line 2: expected KEY=value");
  EXPECT_TRUE(env.vars.empty());
}

TEST_F(LoadEnvCredentialsTest, RequiredKeysInOrder) {
  struct Case {
    std::string file;
    std::string want;
  } cases[] = {
      {"", "GARMIN_EMAIL not found in .env file"},
      {"GARMIN_EMAIL=\nGARMIN_PASSWORD=p", "GARMIN_EMAIL not found in .env file"},
      {"GARMIN_EMAIL=e", "GARMIN_PASSWORD not found in .env file"},
      {"GARMIN_EMAIL=e\nGARMIN_PASSWORD=\"\"", "GARMIN_PASSWORD not found in .env file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fakeEnv fresh;
    files.content = c.file;
    auto got = LoadEnvCredentials(fresh, files);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(DiskFileReader, ErrorsNameOperationAndPath) {
  testsupport::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  auto missing = DiskFileReader().ReadAll((dir / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "open " + (dir / "none").string() + ": no such file or directory");
  auto is_dir = DiskFileReader().ReadAll(dir.string());
  ASSERT_FALSE(is_dir);
  EXPECT_EQ(is_dir.error().Text(), "read " + dir.string() + ": is a directory");
  std::ofstream(dir / "f") << "A=1\n";
  auto ok = DiskFileReader().ReadAll((dir / "f").string());
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "A=1\n");
}

}  // namespace
}  // namespace tether::credentials
