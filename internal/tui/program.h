#pragma once
// The event loop: runs a model on a terminal until the quit command.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/tui/model.h"
#include "internal/tui/terminal.h"
#include "tether/errors/errors.h"

namespace pacedeck::tui {

class Program {
 public:
  Program(ModelPtr model, Terminal& terminal);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Calls Init, sends the first WindowSizeMsg, then handles messages and draws after each
  // round until a QuitMsg. Returns the final model. On return the terminal is given back and
  // every command still running has finished (their results are dropped): the objects they
  // use may be destroyed right after.
  tether::Result<ModelPtr> Run();

  // Hands a message to the loop from any thread.
  void Send(Msg msg);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void start(const Cmd& cmd);
  void startTimers();
  void stopTimers();
  void reapWorkers(bool all);
  std::deque<Msg> takeInbox();
  tether::Result<bool> handle(const Msg& msg);  // true when the run ends

  ModelPtr model_;
  Terminal& terminal_;
  std::mutex mu_;
  std::deque<Msg> inbox_;
  std::atomic<bool> running_{false};
  std::list<Worker> workers_;
  // Messages due at a time (AfterMsg), handed to the inbox by one timer thread.
  std::multimap<std::chrono::steady_clock::time_point, Msg> timers_;
  std::condition_variable timersChanged_;
  bool timersStop_ = false;
  std::thread timerThread_;
};

}  // namespace pacedeck::tui
