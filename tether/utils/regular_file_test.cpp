#include "tether/utils/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/support/files.h"

namespace tether::utils {
namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return tmp_ / name; }
  testsupport::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
};

// Every case ends at once: none of them may wait on a pipe or read without end.
TEST_F(RegularFileTest, RefusesWhatIsNotAPlainFileOfBoundedSize) {
  std::ofstream(path("plain")) << "abc";
  std::ofstream(path("big")) << std::string(2048, 'x');
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", path("zero"));
  fs::create_symlink(path("plain"), path("link"));
  fs::create_directory(path("dir"));
  const ReadRules follow{.maxBytes = 1024, .followLinks = true};
  const ReadRules own{.maxBytes = 1024, .followLinks = false};
  struct Case {
    const char* name;
    ReadRules rules;
    std::string want;  // the content, or the error text after the path
  } cases[] = {
      {"plain", own, "abc"},
      {"link", follow, "abc"},
      {"link", own, "open: is a symbolic link"},
      {"zero", follow, "read: not a regular file"},
      {"zero", own, "open: is a symbolic link"},
      {"fifo", follow, "read: not a regular file"},
      {"dir", follow, "read: is a directory"},
      {"big", follow, "read: file too large (more than 1024 bytes)"},
      {"missing", follow, "open: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.rules.followLinks ? " following" : " not following"));
    auto got = ReadRegularFile(path(c.name), c.rules);
    if (got) {
      EXPECT_EQ(*got, c.want);
      continue;
    }
    const std::string op = c.want.substr(0, c.want.find(':'));
    EXPECT_EQ(got.error().Text(), op + " " + path(c.name) + c.want.substr(op.size()));
  }
}

TEST_F(RegularFileTest, BufferIsReusedAndAFileAtTheCapStillReads) {
  std::ofstream(path("a")) << std::string(1024, 'a');
  std::ofstream(path("b")) << "b";
  std::ofstream(path("empty")) << "";
  const int dirfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirfd, 0);
  std::string buf;
  const ReadRules rules{.maxBytes = 1024, .followLinks = false};
  auto a = ReadRegularFileAt(dirfd, "a", rules, buf);
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(*a, std::string(1024, 'a'));
  auto b = ReadRegularFileAt(dirfd, "b", rules, buf);
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(*b, "b");
  auto empty = ReadRegularFileAt(dirfd, "empty", rules, buf);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(*empty, "");
  ::close(dirfd);
}

}  // namespace
}  // namespace tether::utils
