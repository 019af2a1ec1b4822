#pragma once
// Where the sign-in flow's progress lines go: standard output unless a program (a full-screen
// interface, a test) sends them elsewhere.

#include <functional>
#include <string_view>

namespace tether::sso {

// Receives one progress line without its line break.
using ProgressSink = std::function<void(std::string_view line)>;

// The sink in use; defaults to writing each line and a line break to standard output.
ProgressSink& ProgressOutput();

// Sends one line to the current sink.
void Progress(std::string_view line);

// The way to send the lines elsewhere: to `sink` (none when empty) for as long as the object
// lives, then back to the sink before it.
class ScopedProgressSink {
 public:
  explicit ScopedProgressSink(ProgressSink sink);
  ~ScopedProgressSink();
  ScopedProgressSink(const ScopedProgressSink&) = delete;
  ScopedProgressSink& operator=(const ScopedProgressSink&) = delete;

 private:
  ProgressSink saved_;
};

}  // namespace tether::sso
