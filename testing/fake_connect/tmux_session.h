#pragma once
// A program in a real terminal: a tmux server of its own (own socket, no user config), one
// session of a fixed size, keys in and the screen's text out. For tests of the interface.

#include <string>

namespace fake_connect {

class TmuxSession {
 public:
  // Starts `command` (a shell command line) in a new detached session of `width` x `height`.
  TmuxSession(const std::string& command, int width = 100, int height = 30);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool Available();
  // `keys` as tmux names them: "s", "Enter", "Escape", "q".
  void Send(const std::string& keys);
  std::string Screen();
  // Waits, at most `seconds`, until the screen shows `text`.
  bool WaitFor(const std::string& text, int seconds = 30);
  // Any other tmux command on this server ("resize-window -t t -x 20 -y 10"); its output.
  std::string Run(const std::string& args);

 private:
  std::string socket_;
};

// `s` quoted for a POSIX shell.
std::string ShellQuote(const std::string& s);

}  // namespace fake_connect
