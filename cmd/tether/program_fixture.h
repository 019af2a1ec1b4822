#pragma once
// Runs the built tether program as a user would: in a temporary working directory, against the
// substitute service, with stdout, stderr and the exit status captured.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_connect/fixture.h"
#include "testing/fake_connect/signin_service.h"
#include "testing/fake_connect/wellness_routes.h"

extern char** environ;

namespace tether::cli::testing {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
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
    fake_connect::AddWellnessRoutes(server().routes(), signin_->AuthToken());
    std::string tmpl = (fs::temp_directory_path() / "tether_run_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    work_ = root_ / "work";
    fs::create_directories(work_);
    writeEnv("GARMIN_EMAIL=" + signin_->Get().email + "\nGARMIN_PASSWORD=\"" +
             signin_->Get().password + "\"\n");
  }
  void TearDown() override {
    ServiceTest::TearDown();
    signin_.reset();
    if (!root_.empty()) fs::remove_all(root_);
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

  // Runs the program with `args`; the environment is this process's (which points the library
  // at the service) without any GARMIN_ variable, plus `env`.
  RunResult run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, mode_t umask_for_run = 0) {
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv(*e);
      if (kv.rfind("GARMIN_", 0) == 0 || kv.rfind("TZ=", 0) == 0) continue;
      envs.emplace_back(kv);
    }
    envs.emplace_back("TZ=UTC");
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_s = {binary_.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);

    const fs::path out_path = root_ / "stdout", err_path = root_ / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, work_.c_str());
    RunResult r;
    pid_t pid = 0;
    mode_t saved = ::umask(umask_for_run);
    int rc = posix_spawn(&pid, binary_.c_str(), &fa, nullptr, argv.data(), envp.data());
    ::umask(saved);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      ADD_FAILURE() << "posix_spawn: " << rc;
      return r;
    }
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
        ADD_FAILURE() << "the program did not end";
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = readFile(out_path);
    r.err = readFile(err_path);
    return r;
  }

  fs::path binary_, root_, work_;
  std::unique_ptr<fake_connect::SignInService> signin_;
};

}  // namespace tether::cli::testing
