#include "testing/fake_connect/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace fake_connect {
namespace {

// A file for one output stream: unlinked at once, read back after the child ends. Files, not
// pipes, so a child that writes much to both streams cannot stall on a full pipe.
int CaptureFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/e2e_XXXXXX";
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[8192];
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

tether::Result<ProcessResult> RunProcess(const ProcessSpec& spec) {
  if (spec.argv.empty()) return tether::Fail("RunProcess: no program");
  // Everything the child needs is built before the fork: after it, only async-signal-safe calls.
  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto& [k, v] : spec.env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outFd =
      spec.stdoutPath.empty() ? CaptureFile() : open(spec.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
  int errFd = CaptureFile();
  int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (outFd < 0 || errFd < 0 || nullFd < 0) {
    for (int fd : {outFd, errFd, nullFd}) {
      if (fd >= 0) close(fd);
    }
    return tether::Fail(std::string("RunProcess: cannot make capture files: ") +
                        std::strerror(errno));
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
    if (spec.umask >= 0) ::umask(static_cast<mode_t>(spec.umask));
    dup2(nullFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // Nothing of the parent (its server's sockets) reaches the program.
    close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(nullFd);
  if (pid < 0) {
    close(outFd);
    close(errFd);
    return tether::Fail(std::string("RunProcess: fork failed: ") + std::strerror(errno));
  }

  ProcessResult r;
  const auto deadline = std::chrono::steady_clock::now() + spec.timeout;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  if (spec.stdoutPath.empty()) r.out = ReadAll(outFd);
  r.err = ReadAll(errFd);
  close(outFd);
  close(errFd);
  return r;
}

std::map<std::string, std::string> InheritedEnv(const std::vector<std::string>& names) {
  std::map<std::string, std::string> env;
  for (const auto& n : names) {
    if (const char* v = std::getenv(n.c_str()); v != nullptr) env[n] = v;
  }
  return env;
}

}  // namespace fake_connect
