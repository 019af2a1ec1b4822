#include "tether/credentials/mfa_code.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tether::credentials {
namespace {

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

Result<std::string> PromptHidden(const std::string& prompt) {
  const int in = STDIN_FILENO;
  if (isatty(in) == 0) return Fail("standard input is not a terminal");
  WriteAll(in, prompt);
  termios saved{};
  const bool haveTerm = tcgetattr(in, &saved) == 0;
  if (haveTerm) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(in, TCSAFLUSH, &quiet);
  }
  std::string line;
  char ch = 0;
  bool ended = false;
  while (line.size() < 256) {
    ssize_t n = read(in, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (ch == '\n') {
      ended = true;
      break;
    }
    line += ch;
  }
  if (haveTerm) tcsetattr(in, TCSAFLUSH, &saved);
  if (!ended && line.empty()) return Fail("no second-factor code was entered");
  line = Trimmed(std::move(line));
  if (line.empty()) return Fail("no second-factor code was entered");
  return line;
}

MFACodeSource MFACodeFor(const Environment& env, bool mayPrompt) {
  if (auto v = env.Lookup(kMFACodeVariable); v && !Trimmed(*v).empty()) {
    std::string code = Trimmed(*v);
    return [code]() -> Result<std::string> { return code; };
  }
  if (mayPrompt && isatty(STDIN_FILENO) != 0) {
    return [] { return PromptHidden("MFA code: "); };
  }
  return nullptr;
}

}  // namespace tether::credentials
