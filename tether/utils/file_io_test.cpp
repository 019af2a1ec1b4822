#include "tether/utils/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/support/files.h"

namespace tether::fileio {
namespace {

namespace fs = std::filesystem;

TEST(FileIO, ErrnoTextStartsInLowerCase) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(PathError("open", "/x", EACCES).Text(), "open /x: permission denied");
}

TEST(FileIO, ReadsWholeFilesOfEverySize) {
  testsupport::TempDir dir;
  // Empty, small, and larger than a first guess of the size.
  for (const std::string& content :
       {std::string(), std::string("a\0b", 3), std::string(200000, 'x')}) {
    const std::string p = dir.Write("f", content);
    EXPECT_EQ(ReadWholeFile(p).value(), content);
    const FileHandle f = OpenForReading(p).value();
    EXPECT_EQ(ReadAll(f, p).value(), content);
  }
}

TEST(FileIO, ReadErrorsNameTheStepAndThePath) {
  testsupport::TempDir dir;
  fs::create_directory(dir / "sub");
  EXPECT_EQ(ReadWholeFile(dir / "none").error().Text(),
            "open " + (dir / "none") + ": no such file or directory");
  EXPECT_EQ(ReadWholeFile(dir / "sub").error().Text(),
            "read " + (dir / "sub") + ": is a directory");
}

TEST(FileIO, WholeFileWriteReplacesContentAndMode) {
  testsupport::TempDir dir;
  const std::string p = dir.Write("secret", "a much longer old content");
  ::chmod(p.c_str(), 0644);
  ASSERT_TRUE(WriteWholeFile(p, "new", 0600));
  EXPECT_EQ(testsupport::ReadFile(p), "new");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(WriteWholeFile(dir / "no/such/dir", "x", 0600).error().Text(),
            "open " + (dir / "no/such/dir") + ": no such file or directory");
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicFile, CommitReplacesTheTargetAndLeavesNoTemporary) {
  testsupport::TempDir dir;
  const std::string target = dir.Write("target", "old");
  {
    auto f = AtomicFile::Create([&] { return dir / "tmp"; }, 0600, 1);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("new"));
    EXPECT_EQ(testsupport::ReadFile(target), "old");  // untouched until the rename
    ASSERT_TRUE(f->Commit(target));
  }
  EXPECT_EQ(testsupport::ReadFile(target), "new");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"target"});
}

TEST(AtomicFile, GivenUpOrFailedWritesRemoveTheTemporaryAndKeepTheTarget) {
  testsupport::TempDir dir;
  const std::string target = dir.Write("target", "old");
  {
    auto f = AtomicFile::Create([&] { return dir / "tmp"; }, 0600, 1);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("half"));
  }
  // A rename onto a directory that is not empty fails after the flush and the close.
  fs::create_directories(dir / "busy/x");
  {
    auto f = AtomicFile::Create([&] { return dir / "tmp"; }, 0600, 1);
    ASSERT_TRUE(f);
    auto st = f->Commit(dir / "busy");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().step, "rename");
    EXPECT_EQ(st.error().path, dir / "tmp");
  }
  EXPECT_EQ(testsupport::ReadFile(target), "old");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"busy", "target"}));
}

TEST(AtomicFile, NameClashesAskForANewNameUntilTheAttemptsRunOut) {
  testsupport::TempDir dir;
  dir.Write("t0", "taken");
  dir.Write("t1", "taken");
  int next = 0;
  const auto name = [&] { return dir / ("t" + std::to_string(next++)); };
  auto f = AtomicFile::Create(name, 0600, 3);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->path(), dir / "t2");

  next = 0;
  auto clash = AtomicFile::Create(name, 0600, 2);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().ToError().Text(), "open " + (dir / "t1") + ": file exists");
  EXPECT_EQ(testsupport::ReadFile(dir / "t0"), "taken");
}

TEST(AtomicFile, NeverOpensThroughALink) {
  testsupport::TempDir dir;
  const std::string victim = dir.Write("victim", "keep");
  fs::create_symlink(victim, dir / "tmp");
  auto f = AtomicFile::Create([&] { return dir / "tmp"; }, 0600, 1);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().err, EEXIST);
  EXPECT_EQ(testsupport::ReadFile(victim), "keep");
}

}  // namespace
}  // namespace tether::fileio
