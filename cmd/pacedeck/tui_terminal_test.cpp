// Drives the real `pacedeck tui` in a real terminal (tmux) against the substitute service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/fsys/temp_dir.h"
#include "testing/fake_connect/sample_data.h"
#include "testing/fake_connect/signin_fixture.h"
#include "testing/fake_connect/tmux_session.h"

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
    home.Write(".pacedeck/config.yaml",
               "garmin:\n  username: runner@example.com\n"
               "  password: correct horse battery staple\n"
               "openrouter:\n  apikey: not-a-real-key\n");
  }

  fs::path binary;
  fsys::TempDir home;
  fs::path storage;
};

TEST_F(TerminalTest, SyncOpenBackAndQuit) {
  const std::string status = home / "exit-status";
  std::string env =
      "env HOME=" + fake_connect::ShellQuote(home.path()) + " LC_ALL=C.UTF-8 TERM=tmux-256color";
  for (const char* k : {"TETHER_DEFAULT_DOMAIN", "TETHER_CONSUMER_URL", "SSL_CERT_FILE",
                        "TETHER_SSO_HOST_LABEL", "TETHER_API_HOST_LABEL"})
    if (const char* v = std::getenv(k))
      env += std::string(" ") + k + "=" + fake_connect::ShellQuote(v);
  const std::string run = env + " " + fake_connect::ShellQuote(binary.string()) +
                          " tui; echo $? > " + fake_connect::ShellQuote(status) + "; sleep 30";
  fake_connect::TmuxSession term(run);
  auto WaitFor = [&](const std::string& text) { return term.WaitFor(text); };
  auto Screen = [&] { return term.Screen(); };

  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  term.Send("s");
  ASSERT_TRUE(WaitFor("Synced 50 activities")) << Screen();
  // The reload of the stored activities follows the status line.
  ASSERT_TRUE(WaitFor("/km")) << Screen();
  std::string list = Screen();
  term.Send("Enter");
  ASSERT_TRUE(WaitFor("Activity Details")) << Screen();
  term.Send("Escape");
  ASSERT_TRUE(WaitFor("s sync")) << Screen();
  term.Send("q");
  for (int i = 0; i < 200 && !fs::exists(status); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(status);
  int code = -1;
  in >> code;
  EXPECT_EQ(code, 0) << Screen();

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

}  // namespace
}  // namespace pacedeck::cmd
