#pragma once
// One analysis request running on a thread of its own, for the interface: its text so far can
// be read or waited for from any thread, and dropping the job ends the request.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "internal/analysis/analyst.h"

namespace pacedeck::analysis {

struct Progress {
  std::string Text;  // everything received so far
  bool Finished = false;
  std::optional<Failure> Error;  // set when it finished without an analysis
  uint64_t Version = 0;          // grows with every change
};

class Job {
 public:
  // Starts asking `analyst` about `activity`.
  Job(std::shared_ptr<const Analyst> analyst, models::Activity activity);
  // Cancels the request and waits for its thread, which ends within a poll interval.
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  void Cancel();
  Progress Now() const;
  // Waits until the progress is newer than `version`, the job finished, or `limit` passed.
  Progress Wait(uint64_t version, std::chrono::milliseconds limit) const;

 private:
  struct State {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    Progress progress;
    std::stop_source cancel;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace pacedeck::analysis
