#pragma once
// A second-factor code asked for by a sign-in running on a worker thread and typed on the list
// screen: the sign-in waits in Ask, a command of the screen waits in WaitForAsk.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "tether/errors/errors.h"

namespace pacedeck::screens {

inline constexpr const char* kCodePrompt = "Code from your authenticator app or e-mail:";

class CodeRequests {
 public:
  // The sign-in's side: waits for the code typed; a failure when the user gave up or the
  // interface is ending.
  tether::Result<std::string> Ask();
  // The screen's side: waits until a code is asked for; false once closed.
  bool WaitForAsk();
  // The code typed for the question under way (empty: the user gave up).
  void Answer(std::string code);
  // Ends every wait, now and later.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool asking_ = false;  // a sign-in waits in Ask
  bool unseen_ = false;  // ... and the screen has not been told yet
  std::optional<std::string> answer_;
  bool closed_ = false;
};

}  // namespace pacedeck::screens
