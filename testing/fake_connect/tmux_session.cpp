#include "testing/fake_connect/tmux_session.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fake_connect {

namespace {
std::string Capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}
}  // namespace

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool TmuxSession::Available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TmuxSession::TmuxSession(const std::string& command, int width, int height) {
  static std::atomic<int> counter{0};
  socket_ = "pacedeck-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  Run("-f /dev/null new-session -d -s t -x " + std::to_string(width) + " -y " +
      std::to_string(height) + " " + ShellQuote(command));
}

TmuxSession::~TmuxSession() { Run("kill-server >/dev/null 2>&1"); }

std::string TmuxSession::Run(const std::string& args) {
  return Capture("tmux -L " + socket_ + " " + args);
}

void TmuxSession::Send(const std::string& keys) { Run("send-keys -t t " + keys); }

std::string TmuxSession::Screen() { return Run("capture-pane -p -t t"); }

bool TmuxSession::WaitFor(const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (Screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace fake_connect
