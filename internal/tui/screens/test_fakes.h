/*
 * Gives tests a scripted activity service and a logger that remembers its lines. A test fills the
 * fake's public fields with results or errors, runs the code under test, then reads what was asked
 * for. Both classes guard their data with a mutex because calls may come from a worker thread; the
 * logger also lets a test wait for a line instead of sleeping.
 */
#pragma once
// Stand-ins for the Connect adapter and the log file, shared by the screen and shell tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/garmin/client.h"
#include "internal/garmin/logger.h"
#include "tether/types/time.h"

namespace pacedeck::screens::testing {

class FakeGarmin : public garmin::GarminClient {
 public:
  tether::Status Connect(garmin::Logger*) override {
    // Counted before the error check, so failed attempts count too.
    ++connects;
    std::lock_guard lock(mu);
    if (connectError) return tether::Fail(*connectError);
    return {};
  }
  tether::Result<std::vector<models::Activity>> GetActivities(const garmin::Context&, int64_t count,
                                                              garmin::Logger*) override {
    std::lock_guard lock(mu);
    lastCount = count;
    // The hook runs with mu held and before fetchError is read. It can therefore set fetchError
    // for this very fetch, but must not lock mu itself, which would deadlock.
    if (onFetch) onFetch();
    if (fetchError) return tether::Fail(*fetchError);
    return fetched;
  }

  // The history as pages of `fetched`.
  tether::Result<garmin::ActivityPage> GetActivityPage(const garmin::Context&, int64_t start,
                                                       int64_t limit, garmin::Logger*) override {
    std::lock_guard lock(mu);
    pageStarts.push_back(start);
    if (start == 0) lastCount = limit;
    if (onFetch) onFetch();
    if (fetchError) return tether::Fail(*fetchError);
    garmin::ActivityPage page;
    // With five activities and a limit of 2, start 4 gives one activity, and start 6 gives an
    // empty page, not an error. The start must not be negative.
    for (size_t i = static_cast<size_t>(start);
         i < fetched.size() && page.activities.size() < static_cast<size_t>(limit); ++i)
      page.activities.push_back(fetched[i]);
    page.listed = page.activities.size();
    return page;
  }
  tether::Result<garmin::ActivitySeries> GetActivitySeries(const garmin::Context&,
                                                           const std::string& id,
                                                           garmin::Logger*) override {
    std::lock_guard lock(mu);
    seriesAsked.push_back(id);
    if (seriesError) return tether::Fail(*seriesError);
    return series;
  }

  std::atomic<int> connects{0};
  // Guards the fields below; a test that touches them while a sync runs must hold it. The atomic
  // connects needs no lock.
  std::mutex mu;
  int64_t lastCount = 0;
  std::vector<int64_t> pageStarts;
  std::vector<std::string> seriesAsked;
  garmin::ActivitySeries series{{120, 130}, {}, {}, {}, 0};
  std::optional<tether::Error> seriesError;
  std::vector<models::Activity> fetched;
  std::optional<tether::Error> fetchError;
  std::optional<tether::Error> connectError;
  // Runs inside the fetch, on the sync's thread: a fault that strikes while a sync is under way.
  std::function<void()> onFetch;
};

class RecordingLogger : public garmin::Logger {
 public:
  void Write(garmin::Level level, const std::string& message) override {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(garmin::LevelPrefix(level)) + message);
    cv_.notify_all();
  }
  // Waits (at most `limit`) until `line` has been written `n` times; whether it was.
  bool waitFor(const std::string& line, size_t n = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    // The predicate counts the whole record at each wake, so lines written before the call count
    // as well. The line must match in full, level prefix included.
    return cv_.wait_for(lock, limit, [&] {
      return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line)) >= n;
    });
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  size_t count(const std::string& line) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l == line ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// The fixed averages fit only the default distance: 10 km in 50 minutes is 12 km/h, or 300 seconds
// per km. Another distance leaves them unchanged.
inline models::Activity makeActivity(std::string id, std::string name, int day,
                                     double metres = 10000) {
  models::Activity a;
  a.ID = std::move(id);
  a.Name = std::move(name);
  a.Type = "running";
  EXPECT_TRUE(tether::types::Time::FromCivil(2024, 5, day, 7, 30, 0, 0, 0, a.Date));
  a.Duration = 50 * tether::types::kMinute;
  a.Distance = metres;
  a.Metrics.AvgSpeed = 12;
  a.Metrics.AvgPace = 300;
  return a;
}

}  // namespace pacedeck::screens::testing
