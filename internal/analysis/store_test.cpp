/*
 * Runs the store against real temporary folders and looks at the results with the file system's
 * own calls: names, mode, contents and what else lies in the folder. Odd entries are made by hand
 * at the path PathOf gives, since Save would not create them, and the tests then check that they
 * and their targets are unchanged.
 */
#include "internal/analysis/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/support/files.h"

namespace pacedeck::analysis {
namespace {

namespace fs = std::filesystem;

TEST(AnalysisStore, SavesPrivatelyReplacesAndReadsBack) {
  testsupport::TempDir tmp;
  AnalysisStore store(tmp.path());
  // Nothing has been saved, so even the folder is missing; this must be a success with an empty
  // optional, not a failure.
  auto none = store.Load("42");
  ASSERT_TRUE(none) << none.error().Text("m");
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(store.Save("42", "## First\n- a\n"));
  ASSERT_TRUE(store.Save("42", "## Second\n- b\n"));
  auto got = store.Load("42");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, "## Second\n- b\n");

  struct stat st {};
  ASSERT_EQ(::stat(store.PathOf("42").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(store.PathOf("42"), tmp.path() + "/analyses/42.md");
  // Only the analysis is there: no temporary file left behind.
  size_t entries = 0;
  // The condition holds for each entry, so this counts them; a leftover temporary file would make
  // it 2.
  for (const auto& e : fs::directory_iterator(store.dir())) entries += e.path() != "" ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

TEST(AnalysisStore, IDsNeverNameAnotherPath) {
  struct Case {
    const char* id;
    const char* file;
  } cases[] = {
      {"12345", "12345.md"}, {"../../etc/passwd", "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd.md"},
      {"..", "%2E%2E.md"},   {"", "%.md"},
      {"a b", "a%20b.md"},   {"%2E", "%252E.md"},
  };
  // PathOf only joins strings, so "/data" need not exist.
  AnalysisStore store("/data");
  for (const auto& c : cases) {
    EXPECT_EQ(store.PathOf(c.id), std::string("/data/analyses/") + c.file) << c.id;
  }
}

TEST(AnalysisStore, AnEntryThatIsNoPlainFileIsAClearErrorAndStaysAsItIs) {
  testsupport::TempDir tmp;
  AnalysisStore store(tmp.path());
  // This Save also creates the analyses folder, which create_directory and create_symlink below
  // need as parent.
  ASSERT_TRUE(store.Save("1", "x"));
  const std::string outside = tmp.path() + "/outside.txt";
  std::ofstream(outside) << "keep me";

  fs::create_directory(store.PathOf("dir"));
  fs::create_symlink(outside, store.PathOf("link"));
  for (const char* id : {"dir", "link"}) {
    SCOPED_TRACE(id);
    auto loaded = store.Load(id);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().problem, Problem::Storage);
    EXPECT_NE(loaded.error().Text("m").find(store.PathOf(id)), std::string::npos)
        << loaded.error().Text("m");
    // Save must refuse rather than replace the entry or write through the link to outside.txt.
    auto saved = store.Save(id, "new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().problem, Problem::Storage);
  }
  EXPECT_TRUE(fs::is_directory(store.PathOf("dir")));
  EXPECT_TRUE(fs::is_symlink(store.PathOf("link")));
  std::ifstream in(outside);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "keep me");
  // The other analyses are unharmed.
  auto one = store.Load("1");
  ASSERT_TRUE(one && one->has_value());
  EXPECT_EQ(**one, "x");
}

TEST(AnalysisStore, TheAnalysesFolderAsAFileOrLinkIsAClearError) {
  testsupport::TempDir tmp;
  // The unnamed stream closes at the end of the statement, so the file is on disk before Load
  // looks.
  std::ofstream(tmp.path() + "/analyses") << "not a folder";
  AnalysisStore store(tmp.path());
  auto loaded = store.Load("1");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().Text("m").find("analyses is not a directory"), std::string::npos);
  (void)loaded;
  fs::remove(tmp.path() + "/analyses");
  fs::create_directory(tmp.path() + "/elsewhere");
  // The link leads to a real, writable directory, so only the check for links can make Save fail;
  // the empty target shows that nothing was written through it.
  fs::create_directory_symlink(tmp.path() + "/elsewhere", tmp.path() + "/analyses");
  EXPECT_FALSE(store.Save("1", "x"));
  EXPECT_TRUE(fs::is_empty(tmp.path() + "/elsewhere"));
}

TEST(AnalysisStore, AStoredFileIsCleanedForTheTerminal) {
  testsupport::TempDir tmp;
  AnalysisStore store(tmp.path());
  ASSERT_TRUE(store.Save("1", "ok"));
  // Written past Save, so the cleaning seen here is Load's. The escape and bell bytes go, the
  // invalid 0xFF becomes U+FFFD (EF BF BD), and the CR before the line feed is dropped.
  std::ofstream(store.PathOf("1"), std::ios::trunc) << "## T\x1b[2J\n- \xff\x07x\r\n";
  auto got = store.Load("1");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, "## T[2J\n- \xEF\xBF\xBDx\n");
}

}  // namespace
}  // namespace pacedeck::analysis
