// The built programs against the substitute service with each fault switch on: `tether` and
// `pacedeck sync` must report the fault with their own error line and leave every file they
// keep as it was, with no temporary file behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "testing/fake_connect/ai_service.h"
#include "testing/fake_connect/process.h"
#include "testing/fake_connect/sample_data.h"
#include "testing/fake_connect/signin_service.h"
#include "testing/support/files.h"
#include "tools/fake_connect_server/demo_service.h"

namespace fake_connect::e2e {
namespace {

namespace fs = std::filesystem;
using demo::DemoService;

struct Entry {
  unsigned mode = 0;
  std::string content;  // empty for directories
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

using testsupport::ReadFile;

// Every file and folder below `dir` with its mode and content.
Tree Snapshot(const fs::path& dir) {
  Tree t;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0) continue;
    Entry entry{static_cast<unsigned>(st.st_mode), {}};
    if (e.is_regular_file()) entry.content = ReadFile(e.path());
    t[fs::relative(e.path(), dir).string()] = entry;
  }
  return t;
}

using testsupport::WriteFile;

// What a program printed last on a stream, without the line end.
std::string LastLine(const std::string& text) {
  std::string s = text;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  size_t nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

// A fatal line of `tether`: "YYYY/MM/DD HH:MM:SS message".
std::string FatalMessage(const std::string& err) {
  std::string line = LastLine(err);
  return line.size() > 20 && line[4] == '/' && line[19] == ' ' ? line.substr(20)
                                                               : "(no fatal line) " + err;
}

class ProgramFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* build = std::getenv("PACEDECK_BUILD_DIR");
    bin_ = fs::path(build != nullptr ? build : ".") / "bin";
    if (!fs::exists(bin_ / "tether") || !fs::exists(bin_ / "pacedeck")) return;
    demo::DemoOptions options;
    options.anchor = *tether::types::ParseDate("2024-03-31");
    auto s = DemoService::Start(options);
    ASSERT_TRUE(s) << s.error().Text();
    service_ = std::move(*s).release();

    // One signed-in state made by the programs themselves; each test works on a copy.
    templateDir_ = std::make_unique<testsupport::TempDir>();
    template_ = templateDir_->path();
    fs::create_directories(template_ / "home/.pacedeck");
    fs::create_directories(template_ / "tether");
    WriteConfig(template_);
    WriteFile(template_ / "tether/.env",
              "GARMIN_EMAIL=demo@example.com\nGARMIN_PASSWORD=demo-password\n");
    WriteFile(template_ / "tether/result.json", "the result of an earlier run");
    auto sync = Run(template_, {"pacedeck", "sync"}, "home");
    ASSERT_EQ(sync.exit_status, 0) << sync.out << sync.err;
    ASSERT_EQ(LastLine(sync.out), "[INFO] Successfully synced 50 activities");
    auto list = Run(template_, {"tether"}, "tether");
    ASSERT_EQ(list.exit_status, 0) << list.out << list.err;
    ASSERT_TRUE(fs::exists(template_ / "tether/garmin_session.json"));
    ASSERT_TRUE(fs::exists(template_ / "home/.pacedeck/garmin_session.json"));
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    templateDir_.reset();
  }

  void SetUp() override {
    if (service_ == nullptr) GTEST_SKIP() << "tether or pacedeck is not built in " << bin_;
    service_->faults().ClearAll();
    CopyTemplate();
  }

  static void WriteConfig(const fs::path& root) {
    WriteFile(root / "home/.pacedeck/config.yaml",
              "garmin:\n  username: demo@example.com\n  password: demo-password\n"
              "openrouter:\n  apikey: demo-not-a-key\nstoragepath: " +
                  (root / "home/.pacedeck").string() + "\n");
    fs::permissions(root / "home/.pacedeck/config.yaml",
                    fs::perms::owner_read | fs::perms::owner_write);
  }
  void CopyTemplate() {
    fs::copy(template_, root_, fs::copy_options::recursive);
    WriteConfig(root_);  // the copy's own storage, not the template's
  }

  static ProcessResult Run(const fs::path& root, std::vector<std::string> args,
                           const std::string& cwd, const std::string& stdoutPath = "") {
    args[0] = (bin_ / args[0]).string();
    ProcessSpec spec;
    spec.stdoutPath = stdoutPath;
    spec.argv = std::move(args);
    spec.env = InheritedEnv({"PATH", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"});
    spec.env["HOME"] = (root / "home").string();
    spec.env["LC_ALL"] = "C.UTF-8";
    spec.env["TETHER_DEFAULT_DOMAIN"] = service_->server().Domain();
    spec.env["TETHER_CONSUMER_URL"] =
        service_->server().Origin("localhost") + "/oauth_consumer.json";
    spec.env["SSL_CERT_FILE"] = service_->server().CAFile();
    spec.env["NO_PROXY"] = spec.env["no_proxy"] = "*";
    spec.cwd = (root / cwd).string();
    spec.timeout = std::chrono::seconds(120);
    auto r = RunProcess(spec);
    EXPECT_TRUE(r) << r.error().Text();
    if (!r) return {};
    EXPECT_FALSE(r->timed_out) << spec.argv[0];
    return *r;
  }
  ProcessResult Tether(std::vector<std::string> args) {
    args.insert(args.begin(), "tether");
    return Run(root_, std::move(args), "tether");
  }
  ProcessResult Sync() { return Run(root_, {"pacedeck", "sync"}, "home"); }

  void SetFault(const std::string& spec) {
    auto f = demo::ParseFault(spec);
    ASSERT_TRUE(f) << f.error().Text();
    service_->faults().Set(f->first, f->second);
  }

  fs::path storage() const { return root_ / "home/.pacedeck"; }
  fs::path work() const { return root_ / "tether"; }

  static inline fs::path bin_;
  static inline std::unique_ptr<testsupport::TempDir> templateDir_;
  static inline fs::path template_;
  static inline DemoService* service_ = nullptr;
  testsupport::TempDir rootDir_;
  const fs::path root_ = rootDir_.path();
};

// A day the sample data has stress and body battery for, so a fault has a body to spoil.
std::string DayWithWellness() {
  for (int d = 1; d <= 28; ++d) {
    std::string date = "2024-03-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    if (SampleDailyStress(date)) return date;
  }
  return "2024-03-01";
}

const std::string k500 =
    R"(HTTP error (500): {"message":"Internal Server Error","error":"InternalServerError"})";
const std::string k429 =
    R"(HTTP error (429): {"message":"Too Many Requests","error":"TooManyRequests"})";
const std::string k401 =
    R"(HTTP error (401): {"message":"Access token expired","error":"Unauthorized"})";
const std::string kCut = "I/O error: Failed to parse activities: unexpected end of JSON input";
const std::string kHTML =
    "the service answered with a web page instead of data (status 200): try again later";
const std::string kNoCSRF = "authentication error: SSO login failed: failed to find CSRF token";
const std::string kLimited =
    "authentication error: SSO login failed: Garmin Connect is rate limiting sign-in; next "
    "attempt after ";
const std::string kNoCode =
    "authentication error: MFA required - this account asks for a second factor: run in a "
    "terminal, set TETHER_MFA_CODE, or use a browser ticket";

// What a fault may rightly change: a rate-limited sign-in starts the cool-down, and a refused
// token is renewed (and the renewed session saved) before the error shows.
Tree Unchanging(Tree t, const std::string& fault) {
  if (fault.starts_with("signin=429") || fault.starts_with("signin=blocked")) {
    t.erase("signin_cooldown.json");
  }
  if (fault.ends_with("=expired") && !fault.starts_with("signin=")) t.erase("garmin_session.json");
  return t;
}

struct Case {
  std::string fault;
  std::vector<std::string> tetherArgs;
  std::string tetherError;  // the start of tether's fatal message
  std::string syncError;    // the start of pacedeck sync's last line; empty: sync not involved
  bool signIn = false;      // no saved session: the run must sign in
};

TEST_F(ProgramFaults, EachFaultGivesItsErrorAndLeavesTheFilesAlone) {
  const std::string day = DayWithWellness();
  const std::vector<std::string> data = {"-data", "bodybattery", "-date",
                                         day,     "-output",     "result.json"};
  const std::vector<std::string> stats = {"-stats", "steps",      "-days",   "60",
                                          "-date",  "2024-03-31", "-output", "result.json"};
  const Case cases[] = {
      {"signin=500",
       {},
       "Login failed: " + kNoCSRF,
       "[ERROR] Authentication failed: " + kNoCSRF,
       true},
      {"signin=429",
       {},
       "Login failed: " + kLimited,
       "[ERROR] Authentication failed: " + kLimited,
       true},
      {"signin=blocked",
       {},
       "Login failed: " + kLimited,
       "[ERROR] Authentication failed: " + kLimited,
       true},
      {"signin=truncated",
       {},
       "Login failed: " + kNoCSRF,
       "[ERROR] Authentication failed: " + kNoCSRF,
       true},
      {"signin=notjson",
       {},
       "Login failed: " + kNoCSRF,
       "[ERROR] Authentication failed: " + kNoCSRF,
       true},
      {"signin=expired",
       {},
       "Login failed: authentication error: SSO login failed: failed to get OAuth1 token: OAuth1 "
       "request failed with status 401: {\"message\":\"Access token expired\"",
       "[ERROR] Authentication failed: authentication error: SSO login failed: failed to get "
       "OAuth1 token: OAuth1 request failed with status 401: ",
       true},
      {"signin=mfa",
       {},
       "Login failed: " + kNoCode,
       // After the library's error, the way in without a terminal.
       "[ERROR] this account asks for a second factor: run `pacedeck login` once in a terminal",
       true},
      {"activities=500",
       {},
       "Failed to get activities: " + k500,
       "[ERROR] Failed to fetch activities: " + k500},
      {"activities=429",
       {},
       "Failed to get activities: " + k429,
       "[ERROR] Failed to fetch activities: " + k429},
      {"activities=truncated",
       {},
       "Failed to get activities: " + kCut,
       "[ERROR] Failed to fetch activities: " + kCut},
      {"activities=notjson",
       {},
       "Failed to get activities: " + kHTML,
       "[ERROR] Failed to fetch activities: " + kHTML},
      {"activities=expired",
       {},
       "Failed to get activities: " + k401,
       "[ERROR] Failed to fetch activities: " + k401},
      {"wellness=500", data, "Failed to get bodybattery data: " + k500, ""},
      {"wellness=429", data, "Failed to get bodybattery data: " + k429, ""},
      {"wellness=truncated", data,
       "Failed to get bodybattery data: I/O error: Failed to parse response: ", ""},
      {"wellness=notjson", data, "Failed to get bodybattery data: " + kHTML, ""},
      {"wellness=expired", data, "Failed to get bodybattery data: " + k401, ""},
      {"stats=500", stats, "Failed to get steps stats: " + k500, ""},
      {"stats=429", stats, "Failed to get steps stats: " + k429, ""},
      {"stats=truncated", stats,
       "Failed to get steps stats: I/O error: Failed to parse response: ", ""},
      {"stats=notjson", stats, "Failed to get steps stats: " + kHTML, ""},
      {"stats=expired", stats, "Failed to get steps stats: " + k401, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    service_->faults().ClearAll();
    if (c.signIn) {
      fs::remove(work() / "garmin_session.json");
      fs::remove(storage() / "garmin_session.json");
    }
    const Tree workBefore = Snapshot(work());
    const Tree storageBefore = Snapshot(storage());
    SetFault(c.fault);

    auto t = Tether(c.tetherArgs);
    EXPECT_EQ(t.exit_status, 1) << t.out << t.err;
    EXPECT_TRUE(FatalMessage(t.err).starts_with(c.tetherError))
        << "got:  " << FatalMessage(t.err) << "\nwant: " << c.tetherError;
    EXPECT_EQ(t.out.find("Results saved"), std::string::npos);
    EXPECT_EQ(Unchanging(Snapshot(work()), c.fault), Unchanging(workBefore, c.fault));

    if (!c.syncError.empty()) {
      auto s = Sync();
      EXPECT_EQ(s.exit_status, 1) << s.out;
      EXPECT_TRUE(LastLine(s.out).starts_with(c.syncError))
          << "got:  " << LastLine(s.out) << "\nwant: " << c.syncError;
      EXPECT_EQ(Unchanging(Snapshot(storage()), c.fault), Unchanging(storageBefore, c.fault));
    }
    // Neither the password nor a secret of the sign-in shows in what tether printed.
    const auto secrets = service_->signin().Get();
    for (const std::string& secret : {secrets.password, secrets.csrf, secrets.ticket,
                                      secrets.oauthTokenSecret, secrets.accessToken}) {
      EXPECT_EQ((t.out + t.err).find(secret), std::string::npos) << secret;
    }
    // Put back what a signed-in case needs for the next one.
    service_->faults().ClearAll();
    if (c.signIn) {
      fs::remove_all(root_);
      CopyTemplate();
    }
  }
}

TEST_F(ProgramFaults, AFailedSyncIsMendedByTheNextOne) {
  const Tree before = Snapshot(storage());
  ASSERT_TRUE(before.contains("garmin_session.json"));
  ASSERT_GE(before.size(), 50u);
  SetFault("activities=truncated*1");
  auto failed = Sync();
  EXPECT_EQ(failed.exit_status, 1) << failed.out;
  EXPECT_EQ(Snapshot(storage()), before);
  auto again = Sync();
  EXPECT_EQ(again.exit_status, 0) << again.out;
  EXPECT_EQ(LastLine(again.out), "[INFO] Successfully synced 50 activities");
  // The same activities again: the same files, rewritten in place, nothing beside them.
  EXPECT_EQ(Snapshot(storage()), before);
}

TEST_F(ProgramFaults, UnreadableListEntriesAreSkippedAndASyncThatReadsNoneFails) {
  const std::string list = "/activitylist-service/activities/search/activities";
  struct ListCase {
    std::string fault;
    bool all;
    size_t requests;      // list pages asked for
    std::string warning;  // a line of the output
    int status;
    std::string lastLine;  // the start of it
  } cases[] = {
      {"activities=garbage", true, 3, "[WARN] 300 entries could not be read", 1,
       "[ERROR] Failed to fetch activities: none of the 300 entries the service sent could be "
       "read"},
      {"activities=garbage", false, 1, "[WARN] 50 entries could not be read", 1,
       "[ERROR] Failed to fetch activities: none of the 50 entries the service sent could be "
       "read"},
      {"activities=badentry", false, 1, "[WARN] 2 entries could not be read", 0,
       "[INFO] Successfully synced 48 activities"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.fault + (c.all ? " --all" : ""));
    SetFault(c.fault);
    service_->server().ClearRequests();
    auto s = Run(root_,
                 c.all ? std::vector<std::string>{"pacedeck", "sync", "--all"}
                       : std::vector<std::string>{"pacedeck", "sync"},
                 "home");
    EXPECT_EQ(s.exit_status, c.status) << s.out;
    EXPECT_NE(s.out.find(c.warning + "\n"), std::string::npos) << s.out;
    EXPECT_TRUE(LastLine(s.out).starts_with(c.lastLine)) << LastLine(s.out);
    EXPECT_EQ(service_->server().Requests("GET", list).size(), c.requests);
  }
  // The entry with a text as its ID and the one with a number beyond any double are named.
  auto s = Sync();
  EXPECT_NE(s.out.find("[WARN] Activity entry 0 at offset 0 could not be read: "),
            std::string::npos)
      << s.out;
  EXPECT_NE(s.out.find("[WARN] Activity entry 1 at offset 0 could not be read: "),
            std::string::npos)
      << s.out;
}

TEST_F(ProgramFaults, AnAnswerSlowerThanTheTimeLimitFailsBothPrograms) {
  // Beyond the clients' 30-second limit; both programs wait at the same time.
  SetFault("activities=slow:34000");
  const Tree workBefore = Snapshot(work());
  const Tree storageBefore = Snapshot(storage());
  ProcessResult t, s;
  std::thread tether([&] { t = Tether({}); });
  s = Sync();
  tether.join();
  EXPECT_EQ(t.exit_status, 1) << t.out << t.err;
  EXPECT_TRUE(FatalMessage(t.err).starts_with("Failed to get activities: ")) << FatalMessage(t.err);
  EXPECT_NE(FatalMessage(t.err).find("time limit"), std::string::npos) << FatalMessage(t.err);
  EXPECT_EQ(s.exit_status, 1) << s.out;
  EXPECT_TRUE(LastLine(s.out).starts_with("[ERROR] Failed to fetch activities: "))
      << LastLine(s.out);
  EXPECT_NE(LastLine(s.out).find("time limit"), std::string::npos) << LastLine(s.out);
  EXPECT_EQ(Snapshot(work()), workBefore);
  EXPECT_EQ(Snapshot(storage()), storageBefore);
}

}  // namespace
}  // namespace fake_connect::e2e

namespace fake_connect::e2e {
namespace {

TEST_F(ProgramFaults, OutputThatCannotBeWrittenIsAFailureOfEveryCommand) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // The analysis asks the substitute's AI service, never the real one.
  WriteFile(root_ / "home/.pacedeck/config.yaml",
            "garmin:\n  username: demo@example.com\n  password: demo-password\n"
            "openrouter:\n  apikey: " +
                service_->options().aiKey + "\n  baseurl: " + AIBaseURL(service_->server().Port()) +
                "\nstoragepath: " + storage().string() + "\n");
  struct Command {
    std::vector<std::string> args;
    std::string cwd;
    std::string message;  // the end of the last line on standard error
  } commands[] = {
      {{"pacedeck"}, "home", "pacedeck: failed to write output: no space left on device"},
      {{"pacedeck", "--help"}, "home", "pacedeck: failed to write output: no space left on device"},
      {{"pacedeck", "--version"},
       "home",
       "pacedeck: failed to write output: no space left on device"},
      {{"pacedeck", "help", "sync"},
       "home",
       "pacedeck: failed to write output: no space left on device"},
      {{"pacedeck", "sync"}, "home", "pacedeck: failed to write output: no space left on device"},
      {{"pacedeck", "analyze", "latest"},
       "home",
       "pacedeck: failed to write output: no space left on device"},
      {{"pacedeck", "login"}, "home", "pacedeck: failed to write output: no space left on device"},
      {{"pacedeck", "tui"}, "home", "pacedeck: failed to write output: no space left on device"},
      {{"tether"}, "tether", "failed to write output: no space left on device"},
      {{"tether", "-version"}, "tether", "failed to write output: no space left on device"},
  };
  for (const auto& c : commands) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    auto r = Run(root_, c.args, c.cwd, "/dev/full");
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(LastLine(r.err).ends_with(c.message)) << r.err;
  }
  // The usage asked for goes to standard error, so a full standard output does not touch it.
  auto usage = Run(root_, {"tether", "-h"}, "tether", "/dev/full");
  EXPECT_EQ(usage.exit_status, 0) << usage.err;
  EXPECT_NE(usage.err.find("-version"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace fake_connect::e2e
