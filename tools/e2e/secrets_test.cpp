// Both programs through sign-in, sync, data and statistics requests, AI analyses and the
// interface, against the substitute service: no byte of what they print, log or write (the
// session files aside, which must hold the tokens, owner-only) may carry the password, the CSRF
// token, the ticket, the OAuth1 secrets, the tokens or the AI service's key.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "testing/fake_connect/ai_service.h"
#include "testing/fake_connect/process.h"
#include "testing/fake_connect/signin_service.h"
#include "testing/fake_connect/tmux_session.h"
#include "testing/support/files.h"
#include "tools/fake_connect_server/demo_service.h"

namespace fake_connect::e2e {
namespace {

namespace fs = std::filesystem;

using testsupport::ReadFile;

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("PACEDECK_BUILD_DIR");
    bin = fs::path(build != nullptr ? build : ".") / "bin";
    if (!fs::exists(bin / "tether") || !fs::exists(bin / "pacedeck"))
      GTEST_SKIP() << "tether or pacedeck is not built in " << bin;
    demo::DemoOptions options;
    options.password = "Pa55-RECOGNISABLE-w0rd";
    options.aiKey = "sk-or-v1-RECOGNISABLE-ai-key";
    options.anchor = *tether::types::ParseDate("2024-03-31");
    auto s = demo::DemoService::Start(options);
    ASSERT_TRUE(s) << s.error().Text();
    service = std::move(*s);
    fs::create_directories(root / "home/.pacedeck");
    fs::create_directories(root / "work");
    std::ofstream(root / "home/.pacedeck/config.yaml")
        << "garmin:\n  username: demo@example.com\n  password: " << options.password
        << "\nopenrouter:\n  apikey: " << options.aiKey
        << "\n  baseurl: " << AIBaseURL(service->server().Port()) << "\n";
    fs::permissions(root / "home/.pacedeck/config.yaml",
                    fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(root / "work/.env")
        << "GARMIN_EMAIL=demo@example.com\nGARMIN_PASSWORD=" << options.password << "\n";
  }
  void TearDown() override { service.reset(); }

  std::map<std::string, std::string> Env() const {
    auto env = InheritedEnv({"PATH", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"});
    env["HOME"] = (root / "home").string();
    env["LC_ALL"] = "C.UTF-8";
    env["TETHER_DEFAULT_DOMAIN"] = service->server().Domain();
    env["TETHER_CONSUMER_URL"] = service->server().Origin("localhost") + "/oauth_consumer.json";
    env["SSL_CERT_FILE"] = service->server().CAFile();
    env["NO_PROXY"] = env["no_proxy"] = "*";
    return env;
  }
  std::string Run(std::vector<std::string> args, const std::string& cwd) {
    args[0] = (bin / args[0]).string();
    ProcessSpec spec;
    spec.argv = args;
    spec.env = Env();
    spec.cwd = (root / cwd).string();
    spec.timeout = std::chrono::seconds(120);
    auto r = RunProcess(spec);
    EXPECT_TRUE(r) << r.error().Text();
    if (!r) return {};
    EXPECT_EQ(r->exit_status, 0) << args[1] << "\n" << r->out << r->err;
    return r->out + r->err;
  }

  testsupport::TempDir tmp;
  fs::path bin, root = tmp.path();
  std::unique_ptr<demo::DemoService> service;
};

TEST_F(SecretsTest, NothingSecretIsPrintedLoggedOrWritten) {
  std::string printed;
  printed += Run({"tether"}, "work");  // signs in, lists activities
  printed += Run({"tether", "-data", "sleep", "-date", "2024-03-30"}, "work");
  printed += Run({"tether", "-data", "bodybattery", "-date", "2024-03-30"}, "work");
  printed += Run({"tether", "-data", "hrv", "-date", "2024-03-30"}, "work");
  printed += Run({"tether", "-data", "weight", "-days", "30", "-date", "2024-03-30"}, "work");
  printed += Run({"tether", "-raw", "-data", "sleep", "-date", "2024-03-30"}, "work");
  printed += Run(
      {"tether", "-stats", "steps", "-days", "60", "-date", "2024-03-30", "-output", "steps.json"},
      "work");
  printed += Run({"pacedeck", "sync"}, "work");  // signs in with its own session
  printed += Run({"pacedeck", "analyze"}, "work");
  printed += Run({"pacedeck", "analyze", "latest"}, "work");  // the stored one
  printed += Run({"pacedeck", "analyze", "--refresh"}, "work");
  // A service that quotes the key back in its text: shown and stored without it.
  service->faults().Set(demo::Group::AI, demo::Fault{demo::Mode::EchoKey});
  const std::string echoed = Run({"pacedeck", "analyze", "--refresh"}, "work");
  EXPECT_NE(echoed.find("You sent Bearer ***."), std::string::npos) << echoed;
  printed += echoed;
  service->faults().ClearAll();
  printed += Run({"pacedeck", "trends", "--json"}, "work");
  printed += Run({"pacedeck", "records"}, "work");
  fs::remove(root / "home/.pacedeck/garmin_session.json");

  if (TmuxSession::Available()) {
    std::string cmd = "env";
    for (const auto& [k, v] : Env()) cmd += " " + k + "=" + ShellQuote(v);
    cmd += " TERM=tmux-256color " + ShellQuote((bin / "pacedeck").string()) + " tui";
    TmuxSession term(cmd);
    ASSERT_TRUE(term.WaitFor("s sync")) << term.Screen();
    printed += term.Screen();  // the sign-in happened before this frame
    term.Send("s");
    ASSERT_TRUE(term.WaitFor("Synced 50 activities")) << term.Screen();
    ASSERT_TRUE(term.WaitFor("/km")) << term.Screen();
    term.Send("Enter");
    ASSERT_TRUE(term.WaitFor("Activity Details")) << term.Screen();
    printed += term.Screen();
    term.Send("A");  // "pacedeck analyze" stored one already: ask again
    ASSERT_TRUE(term.WaitFor("stored (")) << term.Screen();
    printed += term.Screen();
    term.Send("Escape");
    ASSERT_TRUE(term.WaitFor("s sync")) << term.Screen();
    printed += term.Screen();
    term.Send("q");
  }

  const SignInService::Config c = service->signin().Get();
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"password", service->options().password},
      {"CSRF token", c.csrf},
      {"ticket", c.ticket},
      {"OAuth1 token secret", c.oauthTokenSecret},
      {"consumer secret", c.consumerSecret},
      {"access token", c.accessToken},
      {"refresh token", c.refreshToken},
      {"AI key", service->options().aiKey},
  };
  auto scan = [&](const std::string& where, const std::string& bytes) {
    for (const auto& [name, value] : secrets)
      EXPECT_EQ(bytes.find(value), std::string::npos) << "the " << name << " is in " << where;
  };
  scan("the programs' output", printed);

  // The inputs the user wrote hold the password by design; everything else is the programs'.
  const std::set<std::string> inputs = {"home/.pacedeck/config.yaml", "work/.env"};
  const std::set<std::string> sessions = {"home/.pacedeck/garmin_session.json",
                                          "work/garmin_session.json"};
  size_t scanned = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), root).string();
    if (inputs.count(rel) != 0) continue;
    const std::string bytes = ReadFile(e.path());
    if (sessions.count(rel) != 0) {
      EXPECT_NE(bytes.find(c.accessToken), std::string::npos) << rel;
      struct stat st {};
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << rel;
      continue;
    }
    scan(rel, bytes);
    ++scanned;
  }
  EXPECT_TRUE(fs::exists(root / "home/.pacedeck/pacedeck.log") || !TmuxSession::Available());
  EXPECT_TRUE(fs::exists(root / "work/steps.json"));
  size_t analyses = 0;
  for (const auto& e : fs::directory_iterator(root / "home/.pacedeck/analyses")) {
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    ++analyses;
  }
  EXPECT_GE(analyses, 1u);
  EXPECT_GT(scanned, 50u);  // the result file, the log and the activity files were all read
  for (const auto& s : sessions) EXPECT_TRUE(fs::exists(root / s)) << s;
}

}  // namespace
}  // namespace fake_connect::e2e
