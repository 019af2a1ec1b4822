/*
 * Hands one code at a time from the screen to a waiting sign-in, using flags under one mutex and a
 * shared condition variable. Close is final: later calls to Ask and WaitForAsk return at once.
 */
#include "internal/tui/screens/code_requests.h"

#include <utility>

namespace pacedeck::screens {

tether::Result<std::string> CodeRequests::Ask() {
  std::unique_lock lock(mu_);
  if (closed_) return tether::Fail("no second-factor code was entered");
  asking_ = true;
  unseen_ = true;
  answer_.reset();
  cv_.notify_all();
  cv_.wait(lock, [this] { return answer_.has_value() || closed_; });
  asking_ = false;
  unseen_ = false;
  // Taking the answer out leaves none behind for the next Ask; an empty code counts as giving up.
  std::optional<std::string> code = std::exchange(answer_, std::nullopt);
  if (!code || code->empty()) return tether::Fail("no second-factor code was entered");
  return *code;
}

bool CodeRequests::WaitForAsk() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return unseen_ || closed_; });
  if (closed_) return false;
  unseen_ = false;
  return true;
}

void CodeRequests::Answer(std::string code) {
  std::lock_guard lock(mu_);
  if (!asking_) return;
  answer_ = std::move(code);
  cv_.notify_all();
}

void CodeRequests::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

}  // namespace pacedeck::screens
