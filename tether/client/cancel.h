#pragma once
// Cancelling the requests of one thread. The library's calls carry no cancellation of their
// own, so a caller that must be able to abandon a call at once (a program that quits) opens a
// CancelScope around it: every transfer that thread starts while the scope lives ends as soon
// as the token is stopped, with the error "<method> <url>: request cancelled".

#include <stop_token>

namespace tether::client {

class CancelScope {
 public:
  explicit CancelScope(std::stop_token token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::stop_token saved_;
};

// The token of the innermost scope open on this thread; one that is never stopped without.
std::stop_token CurrentCancelToken();

}  // namespace tether::client
