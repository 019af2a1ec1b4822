#include "internal/tui/fake_terminal.h"

#include "internal/tui/paint.h"

namespace pacedeck::tui {

void FakeTerminal::PressKey(std::string text) { PressKeys({std::move(text)}); }

void FakeTerminal::PressKeys(const std::vector<std::string>& texts) {
  std::lock_guard lock(mu_);
  for (const auto& t : texts) events_.push_back(KeyMsg{t});
  cv_.notify_all();
}

void FakeTerminal::Resize(int width, int height) {
  std::lock_guard lock(mu_);
  size_ = {width, height};
  events_.push_back(size_);
  cv_.notify_all();
}

void FakeTerminal::Interrupt() {
  std::lock_guard lock(mu_);
  events_.push_back(QuitMsg{});
  cv_.notify_all();
}

void FakeTerminal::Terminate() {
  terminating_ = true;
  Wake();
}

bool FakeTerminal::TerminationPending() const { return terminating_; }

void FakeTerminal::FailStart(tether::Error error) {
  std::lock_guard lock(mu_);
  startError_ = std::move(error);
}

std::vector<StyledText> FakeTerminal::Frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

std::optional<StyledText> FakeTerminal::LastFrame() const {
  std::lock_guard lock(mu_);
  if (frames_.empty()) return std::nullopt;
  return frames_.back();
}

std::optional<StyledText> FakeTerminal::WaitForFrame(
    const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit) {
  const auto at = WaitForFrameAfter(0, pred, limit);
  if (!at) return std::nullopt;
  std::lock_guard lock(mu_);
  return frames_[*at];
}

std::optional<size_t> FakeTerminal::WaitForFrameAfter(
    size_t from, const std::function<bool(const std::string&)>& pred,
    std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  std::optional<size_t> found;
  size_t seen = from;
  cv_.wait_for(lock, limit, [&] {
    for (; seen < frames_.size(); ++seen) {
      if (pred(frames_[seen].Plain())) {
        found = seen;
        return true;
      }
    }
    return false;
  });
  return found;
}

size_t FakeTerminal::FrameCount() const {
  std::lock_guard lock(mu_);
  return frames_.size();
}

std::vector<FakeTerminal::Screen> FakeTerminal::Screens() const {
  std::lock_guard lock(mu_);
  return screens_;
}

std::optional<FakeTerminal::Screen> FakeTerminal::LastScreen() const {
  std::lock_guard lock(mu_);
  if (screens_.empty()) return std::nullopt;
  return screens_.back();
}

bool FakeTerminal::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

bool FakeTerminal::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

tether::Status FakeTerminal::Start() {
  std::lock_guard lock(mu_);
  if (startError_) return tether::Fail(*startError_);
  started_ = true;
  return {};
}

void FakeTerminal::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  cv_.notify_all();
}

WindowSizeMsg FakeTerminal::Size() {
  std::lock_guard lock(mu_);
  return size_;
}

void FakeTerminal::Draw(const StyledText& frame) {
  std::lock_guard lock(mu_);
  frames_.push_back(frame);
  screens_.push_back(PaintedLines(frame, size_.Width, size_.Height));
  cv_.notify_all();
}

std::vector<Msg> FakeTerminal::ReadEvents() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return woken_ || !events_.empty(); });
  woken_ = false;
  std::vector<Msg> out(events_.begin(), events_.end());
  events_.clear();
  return out;
}

void FakeTerminal::Wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  cv_.notify_all();
}

}  // namespace pacedeck::tui
