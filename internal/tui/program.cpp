/*
 * Runs a model's event loop. The thread in Run handles messages one at a time, updates the model
 * and draws; each command works on a thread of its own, and one more thread keeps delayed messages
 * until they are due. Their results meet in inbox_, guarded by mu_, and the terminal is woken so
 * that a blocked read returns and the loop collects them. The end has a fixed order: running_ goes
 * off, timers stop, the model is cancelled, the terminal is stopped, and the workers are joined
 * last.
 */
#include "internal/tui/program.h"

#include <exception>
#include <string>
#include <utility>

namespace pacedeck::tui {
namespace {

// A command that threw: the run ends with this text as its error.
struct commandFailedMsg {
  std::string what;
};

}  // namespace

Program::Program(ModelPtr model, Terminal& terminal)
    : model_(std::move(model)), terminal_(terminal) {}

// Joins any thread still held, because destroying a joinable std::thread terminates the process.
// After a completed Run there is nothing left to join.
Program::~Program() {
  stopTimers();
  reapWorkers(true);
}

void Program::startTimers() {
  timersStop_ = false;
  timerThread_ = std::thread([this] {
    std::unique_lock lock(mu_);
    while (!timersStop_) {
      if (timers_.empty()) {
        timersChanged_.wait(lock);
        continue;
      }
      auto first = timers_.begin();
      const auto due = first->first;  // the entry may be gone when the wait ends
      if (due > std::chrono::steady_clock::now()) {
        // The wait also ends when a nearer timer is added or all are cleared, so the loop looks at
        // the map again instead of delivering.
        timersChanged_.wait_until(lock, due);
        continue;
      }
      if (running_) {
        inbox_.push_back(std::move(first->second));
        terminal_.Wake();
      }
      timers_.erase(first);
    }
  });
}

// The lock is released before the join: the timer thread needs mu_ to leave its wait and see the
// flag. A second call finds the thread no longer joinable.
void Program::stopTimers() {
  {
    std::lock_guard lock(mu_);
    timersStop_ = true;
    timers_.clear();
  }
  timersChanged_.notify_all();
  if (timerThread_.joinable()) timerThread_.join();
}

void Program::Send(Msg msg) {
  std::lock_guard lock(mu_);
  inbox_.push_back(std::move(msg));
  if (running_) terminal_.Wake();
}

std::deque<Msg> Program::takeInbox() {
  std::lock_guard lock(mu_);
  return std::exchange(inbox_, {});
}

void Program::start(const Cmd& cmd) {
  if (!cmd) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  Worker w;
  w.done = done;
  // No exception may leave this function, since that would end the process; a throw becomes a
  // message that fails the run.
  w.thread = std::thread([this, cmd, done] {
    Msg msg;
    try {
      msg = cmd();
    } catch (const std::exception& e) {
      msg = commandFailedMsg{e.what()};
    } catch (...) {
      msg = commandFailedMsg{"unknown exception"};
    }
    {
      std::lock_guard lock(mu_);
      // Results that arrive after the run has ended are dropped.
      if (running_ && !msg.Empty()) {
        inbox_.push_back(std::move(msg));
        terminal_.Wake();
      }
    }
    done->store(true);
  });
  workers_.push_back(std::move(w));
}

// workers_ has no lock: it is touched only by the thread in Run and by the destructor.
void Program::reapWorkers(bool all) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (all || it->done->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

// Quit, failure, batch and timer messages are used up here and do not reach the model.
tether::Result<bool> Program::handle(const Msg& msg) {
  if (msg.Empty()) return false;
  if (msg.Is<QuitMsg>()) return true;
  if (const auto* failed = msg.As<commandFailedMsg>()) {
    return tether::Fail("command failed: " + failed->what);
  }
  if (const auto* batch = msg.As<BatchMsg>()) {
    for (const Cmd& c : batch->cmds) start(c);
    return false;
  }
  if (const auto* after = msg.As<AfterMsg>()) {
    {
      std::lock_guard lock(mu_);
      timers_.emplace(std::chrono::steady_clock::now() + after->delay, after->msg);
    }
    timersChanged_.notify_all();
    return false;
  }
  UpdateResult r = model_->Update(msg);
  // A null model means the current one stays.
  if (r.model) model_ = std::move(r.model);
  start(r.cmd);
  return false;
}

tether::Result<ModelPtr> Program::Run() {
  if (auto st = terminal_.Start(); !st) {
    terminal_.Stop();
    return tether::Fail(st.error());
  }
  {
    std::lock_guard lock(mu_);
    running_ = true;
    // Messages sent before the run are kept, and the first read must not block on them.
    if (!inbox_.empty()) terminal_.Wake();
  }
  startTimers();

  tether::Result<ModelPtr> result = model_;
  try {
    start(model_->Init());
    std::deque<Msg> queue;
    // Queued directly, not through the inbox, so the size comes before the result of Init and
    // before messages sent earlier.
    queue.push_back(terminal_.Size());
    bool quit = false;
    while (!quit) {
      while (!queue.empty() && !quit) {
        // A long paste is thousands of keys read at once; a signal must not wait for them.
        if (terminal_.TerminationPending()) {
          quit = true;
          break;
        }
        Msg msg = std::move(queue.front());
        queue.pop_front();
        auto ended = handle(msg);
        if (!ended) {
          result = tether::Fail(ended.error());
          quit = true;
        } else {
          quit = *ended;
        }
      }
      if (quit) break;
      // Drawn once per emptied queue, so a burst of keys costs one frame.
      terminal_.Draw(model_->View());
      reapWorkers(false);
      for (Msg& m : terminal_.ReadEvents()) queue.push_back(std::move(m));
      for (Msg& m : takeInbox()) queue.push_back(std::move(m));
    }
    if (result) result = model_;
  } catch (const std::exception& e) {
    result = tether::Fail(std::string("unexpected failure: ") + e.what());
  }

  {
    std::lock_guard lock(mu_);
    // Workers check running_ and wake the terminal under this same lock, so none of them wakes it
    // after Stop.
    running_ = false;
  }
  stopTimers();
  // Must come before the join: a command that ends only when cancelled would otherwise block it
  // for ever.
  model_->Cancel();
  terminal_.Stop();
  reapWorkers(true);
  return result;
}

}  // namespace pacedeck::tui
