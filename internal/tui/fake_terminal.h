#pragma once
// A terminal for tests: keys and resizes go in from the test, frames come out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/tui/terminal.h"

namespace pacedeck::tui {

class FakeTerminal : public Terminal {
 public:
  FakeTerminal(int width, int height) : size_{width, height} {}

  // Test side; callable from any thread.
  void PressKey(std::string text);
  void PressKeys(const std::vector<std::string>& texts);
  void Resize(int width, int height);
  void Interrupt();
  // A termination signal as the real terminal notes it: seen by the loop before its next
  // message, whatever it has queued.
  void Terminate();
  void FailStart(tether::Error error);

  std::vector<StyledText> Frames() const;
  std::optional<StyledText> LastFrame() const;
  // Waits (at most `limit`) for a frame whose plain text satisfies `pred`; the frame, or none.
  std::optional<StyledText> WaitForFrame(
      const std::function<bool(const std::string&)>& pred,
      std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The same over the frames drawn after the first `from`: the index of the frame in Frames()
  // and Screens(), or none.
  std::optional<size_t> WaitForFrameAfter(
      size_t from, const std::function<bool(const std::string&)>& pred,
      std::chrono::milliseconds limit = std::chrono::seconds(10));
  size_t FrameCount() const;
  // What the real terminal would have shown of each frame at the size it had then: the painted
  // rows (see Paint), top to bottom.
  using Screen = std::vector<std::string>;
  std::vector<Screen> Screens() const;
  std::optional<Screen> LastScreen() const;
  bool started() const;
  bool stopped() const;

  // Terminal.
  tether::Status Start() override;
  void Stop() override;
  WindowSizeMsg Size() override;
  void Draw(const StyledText& frame) override;
  std::vector<Msg> ReadEvents() override;
  void Wake() override;
  bool TerminationPending() const override;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  WindowSizeMsg size_;
  std::deque<Msg> events_;
  bool woken_ = false;
  std::atomic<bool> terminating_{false};
  bool started_ = false;
  bool stopped_ = false;
  std::optional<tether::Error> startError_;
  std::vector<StyledText> frames_;
  std::vector<Screen> screens_;
};

}  // namespace pacedeck::tui
