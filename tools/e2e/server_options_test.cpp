// Options of the stand-alone substitute service that end it before it serves.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testing/fake_connect/process.h"

namespace fake_connect::e2e {
namespace {

TEST(ServerOptions, RefusesBadValuesWithStatus2AndSaysWhy) {
  const char* build = std::getenv("PACEDECK_BUILD_DIR");
  const auto server =
      std::filesystem::path(build != nullptr ? build : ".") / "bin/fake_connect_server";
  if (!std::filesystem::exists(server)) GTEST_SKIP() << server << " is not built";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // in standard error, or for --help in standard output
  } cases[] = {
      {{"--anchor", "2024-02-30"}, 2, "--anchor wants a date as YYYY-MM-DD"},
      {{"--anchor", "2024-2-5"}, 2, "--anchor wants a date as YYYY-MM-DD"},
      {{"--fault", "activities=teapot"}, 2, "bad fault \"activities=teapot\""},
      {{"--fault", "wellness=mfa"}, 2, "mfa belongs to the signin group"},
      {{"--port", "70000"}, 2, "--port"},
      {{"--days", "0"}, 2, "--days"},
      {{"--bogus"}, 2, "--bogus"},
      {{"--help"}, 0, "--fault"},
      {{"--version"}, 0, "fake_connect_server 0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    ProcessSpec spec;
    spec.argv = {server.string()};
    spec.argv.insert(spec.argv.end(), c.args.begin(), c.args.end());
    spec.env = InheritedEnv({"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"});
    spec.timeout = std::chrono::seconds(30);
    auto r = RunProcess(spec);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->exit_status, c.status) << r->out << r->err;
    const std::string& text = c.status == 0 ? r->out : r->err;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (c.status != 0) {
      EXPECT_EQ(r->out.find("listening on"), std::string::npos) << r->out;
    }
  }
}

}  // namespace
}  // namespace fake_connect::e2e
