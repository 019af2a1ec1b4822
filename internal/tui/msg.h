#pragma once
// Messages and commands of the event loop.
//
// A message is any value, boxed: screens define their own message types and test for them with
// `As<T>()`. A command is a function the loop runs on a worker thread; it returns exactly one
// message, which the loop hands to the model's `Update`. An empty command means "none".

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace pacedeck::tui {

class Msg {
 public:
  Msg() = default;  // no message
  template <typename T, typename D = std::decay_t<T>,
            typename = std::enable_if_t<!std::is_same_v<D, Msg>>>
  Msg(T&& value)  // NOLINT(google-explicit-constructor): any value is a message
      : type_(&typeid(D)), value_(std::make_shared<const D>(std::forward<T>(value))) {}

  // The payload when it is a T, else nullptr.
  template <typename T>
  const T* As() const {
    return (type_ != nullptr && *type_ == typeid(T)) ? static_cast<const T*>(value_.get())
                                                     : nullptr;
  }
  template <typename T>
  bool Is() const {
    return As<T>() != nullptr;
  }
  bool Empty() const { return value_ == nullptr; }

 private:
  const std::type_info* type_ = nullptr;
  std::shared_ptr<const void> value_;
};

using Cmd = std::function<Msg()>;

// Ends the program's run.
struct QuitMsg {};
// Commands the loop starts side by side, in no fixed order.
struct BatchMsg {
  std::vector<Cmd> cmds;
};

// Asks the loop to hand `msg` to the model after `delay` (a timer, not a worker: a run that
// ends does not wait for it).
struct AfterMsg {
  std::chrono::milliseconds delay{0};
  Msg msg;
};

// The quit command.
Msg Quit();
// A command that runs `cmds` concurrently; empty commands are dropped. None left: no command.
Cmd Batch(std::vector<Cmd> cmds);
// A command that returns `msg` as it is.
Cmd Send(Msg msg);
// A command whose message `msg` arrives after `delay`.
Cmd After(std::chrono::milliseconds delay, Msg msg);

// Runs `cmd` on the calling thread and opens batches, depth first: the messages the loop would
// see, in one possible order. For tests and tools; the loop itself runs commands in the
// background.
std::vector<Msg> RunNow(const Cmd& cmd);

}  // namespace pacedeck::tui
