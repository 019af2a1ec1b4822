#pragma once
// Runs the built tether program as a user would: in a temporary working directory, against the
// substitute service, with stdout, stderr and the exit status captured.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_connect/fixture.h"
#include "testing/fake_connect/process.h"
#include "testing/fake_connect/signin_service.h"
#include "testing/fake_connect/wellness_routes.h"
#include "testing/support/files.h"

extern char** environ;

namespace tether::cli::testing {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string readFile(const fs::path& p) { return testsupport::ReadFile(p); }
inline void writeFile(const fs::path& p, const std::string& content) {
  testsupport::WriteFile(p, content);
}

inline fs::perms modeOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

// The message of a fatal report: one line "YYYY/MM/DD HH:MM:SS <message>".
inline std::string fatalMessage(const std::string& err) {
  static const std::regex kLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n$)");
  std::smatch m;
  if (!std::regex_match(err, m, kLine)) return "<not one fatal line: " + err + ">";
  return m[1];
}

class ProgramTest : public fake_connect::ServiceTest {
 protected:
  void SetUp() override {
    const char* build = std::getenv("PACEDECK_BUILD_DIR");
    if (build == nullptr) GTEST_SKIP() << "PACEDECK_BUILD_DIR is not set";
    binary_ = fs::path(build) / "bin" / "tether";
    ASSERT_TRUE(fs::exists(binary_)) << binary_;
    ServiceTest::SetUp();
    if (HasFatalFailure()) return;
    signin_ = std::make_unique<fake_connect::SignInService>(server());
    fake_connect::AddWellnessRoutes(
        server().routes(),
        fake_connect::WellnessOptions{
            .authorize = [s = signin_.get()](const auto& r) { return s->Refusal(r); },
            .displayName = [s = signin_.get()] { return s->Get().displayName; },
            .firstDay = {}});
    work_ = root_ / "work";
    fs::create_directories(work_);
    writeEnv("GARMIN_EMAIL=" + signin_->Get().email + "\nGARMIN_PASSWORD=\"" +
             signin_->Get().password + "\"\n");
  }
  void TearDown() override {
    ServiceTest::TearDown();
    signin_.reset();
  }

  void writeEnv(const std::string& content) { writeFile(work_ / ".env", content); }
  fs::path session() const { return work_ / "garmin_session.json"; }
  fake_connect::SignInService& signin() { return *signin_; }

  // Requests the service saw for `prefix` paths, as sent (path and query).
  std::vector<std::string> targets(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& r : server().Requests()) {
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r.target);
    }
    return out;
  }
  size_t signIns() { return targets("/oauth-service/oauth/exchange").size(); }

  // The lines a fresh sign-in prints before the run goes on.
  std::string signInLines() const {
    return "No existing session found, logging in with credentials from .env...\n"
           "Logging in to Garmin Connect (" +
           server_domain() +
           ") using SSO flow...\n"
           "Initializing SSO session...\n"
           "Getting signin page...\n"
           "Found CSRF token: ...\n"
           "Submitting login credentials...\n"
           "Login response title: Success\n"
           "Extracting OAuth ticket...\n"
           "Found ticket: ...\n"
           "Got OAuth1 token\n"
           "Got OAuth2 token: Bearer\n";
  }
  std::string server_domain() const { return service_ ? service_->server().Domain() : ""; }

  // A session of the signed-in user, as an earlier run leaves it.
  void writeSession(const std::string& auth) {
    writeFile(session(), "{\n  \"domain\": \"" + server_domain() +
                             "\",\n  \"username\": \"runner42\",\n  \"auth_token\": \"" + auth +
                             "\"\n}");
  }
  void signedInBefore() { writeSession(signin().AuthToken()); }

  // This process's environment without any GARMIN_ variable, plus the variables that point
  // the program at the service, plus `env`.
  std::map<std::string, std::string> processEnv(
      const std::map<std::string, std::string>& env = {}) const {
    std::map<std::string, std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv(*e);
      if (kv.rfind("GARMIN_", 0) == 0 || kv.rfind("TZ=", 0) == 0) continue;
      const size_t eq = kv.find('=');
      if (eq != std::string_view::npos)
        out[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    out["TZ"] = "UTC";
    for (const auto& [k, v] : service_->Variables()) {
      if (!unset_.contains(k)) out[k] = v;
    }
    for (const auto& [k, v] : env) out[k] = v;
    return out;
  }

  // Runs the program with `args` in the environment processEnv(env) gives.
  RunResult run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, mode_t umask_for_run = 0) {
    fake_connect::ProcessSpec spec;
    spec.env = processEnv(env);
    spec.argv = {binary_.string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = work_.string();
    spec.timeout = std::chrono::seconds(120);
    spec.umask = static_cast<int>(umask_for_run);
    RunResult r;
    auto done = fake_connect::RunProcess(spec);
    if (!done) {
      ADD_FAILURE() << done.error().Text();
      return r;
    }
    if (done->timed_out) ADD_FAILURE() << "the program did not end";
    r.status = done->signal != 0 ? 128 + done->signal : done->exit_status;
    r.out = std::move(done->out);
    r.err = std::move(done->err);
    return r;
  }

  testsupport::TempDir tmp_;
  fs::path binary_, root_ = tmp_.path(), work_;
  std::unique_ptr<fake_connect::SignInService> signin_;
  // Variables of the service left out of the program's environment.
  std::set<std::string> unset_;
};

}  // namespace tether::cli::testing
