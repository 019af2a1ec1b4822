/*
 * Runs one request on its own thread and publishes its progress through a State shared with the
 * Job. The thread appends pieces under the mutex, raises Version and wakes the waiters; a reader
 * passes the version it last saw to Wait and gets a copy of the progress.
 */
#include "internal/analysis/job.h"

namespace pacedeck::analysis {

Job::Job(std::shared_ptr<const Analyst> analyst, models::Activity activity)
    : state_(std::make_shared<State>()) {
  thread_ =
      std::thread([state = state_, analyst = std::move(analyst), activity = std::move(activity)] {
        auto result = analyst->Ask(
            activity,
            [&](std::string_view piece) {
              std::lock_guard lock(state->mu);
              state->progress.Text.append(piece);
              ++state->progress.Version;
              state->cv.notify_all();
            },
            state->cancel.get_token());
        std::lock_guard lock(state->mu);
        Progress& p = state->progress;
        p.Finished = true;
        if (result) {
          // The final text replaces the streamed pieces instead of being added to them.
          p.Text = std::move(*result);
        } else {
          p.Error = result.error();
        }
        ++p.Version;
        state->cv.notify_all();
      });
}

Job::~Job() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

void Job::Cancel() {
  state_->cancel.request_stop();
  // Taking the lock keeps a waiter from missing the wake-up between testing its condition and
  // going to sleep.
  std::lock_guard lock(state_->mu);
  state_->cv.notify_all();
}

Progress Job::Now() const {
  std::lock_guard lock(state_->mu);
  return state_->progress;
}

Progress Job::Wait(uint64_t version, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait_for(lock, limit, [&] {
    return state_->progress.Version > version || state_->progress.Finished ||
           state_->cancel.stop_requested();
  });
  return state_->progress;
}

}  // namespace pacedeck::analysis
