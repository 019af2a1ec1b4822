/*
 * Lists activities from the client and passes them one at a time to Run::Take, which compares each
 * with its stored copy, fetches series if a channel is missing, and saves. One Run lives for the
 * whole sync and gathers the counts and the error that ended it; the finish lambda turns these
 * into the result. The newest activities come as a single page, while the whole history is paged
 * by offset with repeated entries dropped. Everything runs in sequence on the calling thread, and
 * stop requests are looked at between activities and between pages.
 */
#include "internal/garmin/sync.h"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>
#include <vector>

namespace pacedeck::garmin {

namespace {

// The fallback is a static, so the returned reference stays valid after the call; it holds no
// state and can be shared by several syncs.
Logger& OrNoop(Logger* logger) {
  static NoopLogger noop;
  return logger != nullptr ? *logger : noop;
}

// Keeps references to the arguments of SyncActivities, so it must not outlive that call.
class Run {
 public:
  Run(GarminClient& client, const storage::ActivityStorage& store, const Context& ctx, Logger& log,
      const SyncEvents& events)
      : client_(client), store_(store), ctx_(ctx), log_(log), events_(events) {}

  // Fetches what the stored copy lacks and saves; false when the sync is to end.
  bool Take(models::Activity a, int64_t index, int64_t total) {
    if (events_.taking) events_.taking(index, total);
    const auto stored = store_.Stored(a);
    // Presence counts, not length: a channel the service does not have is stored as an empty
    // series and is not asked for again. With no stored copy both channels are needed.
    const bool needHR = !(stored && stored->Metrics.HeartRateData);
    const bool needElevation = !(stored && stored->Metrics.ElevationData);
    if (needHR || needElevation) {
      auto series = client_.GetActivitySeries(ctx_, a.ID, &log_);
      if (series) {
        // The channels share one time axis: all of them come from the same answer.
        a.Metrics.HeartRateData = std::move(series->HeartRate);
        a.Metrics.ElevationData = std::move(series->Elevation);
        // Distances are taken only together with times. Without times the stored axis is not
        // carried over either, since Save does that only for an activity that has neither channel
        // set.
        if (!series->Time.empty()) {
          a.Metrics.TimeData = std::move(series->Time);
          if (!series->Distance.empty()) a.Metrics.DistanceData = std::move(series->Distance);
        }
        if (series->rowsPassedOver > 0) {
          log_.Warnf(
              "Details of activity %s have %d rows more than are read; the last ones "
              "are left out",
              a.ID, static_cast<int64_t>(series->rowsPassedOver));
        }
        ++report.seriesFetched;
      } else {
        // Not fatal: control goes on to Save, which keeps stored channels the activity lacks. A
        // channel still missing then is asked for again by the next sync.
        log_.Warnf("Failed to fetch series for activity %s (%s): %s", a.ID, a.Name,
                   series.error().Text());
        ++report.seriesFailed;
      }
    }
    if (auto st = store_.Save(a); !st) {
      ++report.failed;
      // With no saveFailed callback the first failed save ends the sync, just as an answer of
      // false does.
      if (!events_.saveFailed || !events_.saveFailed(index, total, a, st.error())) {
        error = st.error();
        return false;
      }
      return true;
    }
    ++report.saved;
    if (events_.saved) events_.saved(index, total, a);
    return true;
  }

  void Progress(const std::string& line) {
    // The line goes in as an argument and not as the format, so a percent sign in it stays text.
    log_.Infof("%s", line);
    if (events_.progress) events_.progress(line);
  }

  SyncReport report;
  // Set when Take returns false; finish() then returns it in place of the report.
  std::optional<tether::Error> error;

 private:
  GarminClient& client_;
  const storage::ActivityStorage& store_;
  const Context& ctx_;
  Logger& log_;
  const SyncEvents& events_;
};

}  // namespace

tether::Result<SyncReport> SyncActivities(GarminClient& client,
                                          const storage::ActivityStorage& store,
                                          const SyncOptions& options, const Context& ctx,
                                          Logger* logger, const SyncEvents& events) {
  Logger& log = OrNoop(logger);
  Run run(client, store, ctx, log, events);
  // The counts are logged first because a failure result carries no report. A save error wins over
  // the unreadable check. Nothing listed and nothing unreadable is a success: the account is
  // simply empty.
  auto finish = [&]() -> tether::Result<SyncReport> {
    log.Infof("Fetched series for %d activities", run.report.seriesFetched);
    if (run.report.unreadable > 0) log.Warnf("%d entries could not be read", run.report.unreadable);
    if (run.error) return tether::Fail(*run.error);
    if (run.report.listed == 0 && run.report.unreadable > 0) {
      return tether::Fail(fmt::format("none of the {} entries the service sent could be read",
                                      run.report.unreadable));
    }
    return run.report;
  };

  if (!options.all) {
    log.Infof("Fetching %d activities from Garmin Connect", kRecentActivities);
    auto page = client.GetActivityPage(ctx, 0, kRecentActivities, &log);
    if (!page) return tether::Fail(page.error());
    log.Infof("Successfully fetched %d activities", std::ssize(page->activities));
    auto& list = page->activities;
    const auto total = static_cast<int64_t>(list.size());
    run.report.listed = total;
    run.report.unreadable = static_cast<int64_t>(page->unreadable);
    // A stop request is no error: the report comes back with `saved` behind `listed`.
    for (int64_t i = 0; i < total && !ctx.stop_requested(); ++i) {
      if (!run.Take(std::move(list[static_cast<size_t>(i)]), i + 1, total)) break;
    }
    return finish();
  }

  // Offsets count from the newest entry, so an activity recorded during the sync shifts every
  // later page by one: the entries seen again are dropped by ID.
  std::unordered_set<std::string> seen;
  int64_t start = 0;
  int64_t barren = 0;  // full pages in a row without a new readable activity
  for (int64_t pages = 0; pages < kMaxHistoryPages && !ctx.stop_requested(); ++pages) {
    auto page = client.GetActivityPage(ctx, start, kHistoryPageSize, &log);
    if (!page) {
      // This path bypasses finish(), so the series count is logged here before the listing error
      // is returned.
      log.Infof("Fetched series for %d activities", run.report.seriesFetched);
      return tether::Fail(page.error());
    }
    run.report.unreadable += static_cast<int64_t>(page->unreadable);
    std::vector<models::Activity> fresh;
    for (auto& a : page->activities) {
      // The ID is copied into `seen` before the activity is moved from; the order matters.
      if (seen.insert(a.ID).second) fresh.push_back(std::move(a));
    }
    run.report.listed += static_cast<int64_t>(fresh.size());
    run.Progress(fmt::format("Fetched {} activities...", run.report.listed));
    // Numbering runs on across pages: with 299 listed and 99 of them fresh, `first` is 200 and the
    // turns are 201 to 299.
    const int64_t first = run.report.listed - static_cast<int64_t>(fresh.size());
    for (size_t i = 0; i < fresh.size() && !ctx.stop_requested(); ++i) {
      if (!run.Take(std::move(fresh[i]), first + static_cast<int64_t>(i) + 1, run.report.listed))
        return finish();
    }
    // Compares what the service listed, not what was fresh or readable; otherwise one repeated or
    // unreadable entry would make a full page look like the last.
    if (page->listed < static_cast<size_t>(kHistoryPageSize)) break;  // the oldest page
    if (fresh.empty() && page->unreadable == 0) {
      // Nothing but entries already listed: a service that ignores the offset would send this
      // page for ever.
      log.Warnf("The service sent only activities already listed at offset %d; stopping", start);
      break;
    }
    // One fresh activity resets the count, so scattered bad pages do not add up to a stop.
    barren = fresh.empty() ? barren + 1 : 0;
    if (barren >= kMaxBarrenPages) {
      log.Warnf("No new readable activity in %d pages up to offset %d; stopping", barren,
                start + static_cast<int64_t>(page->listed));
      break;
    }
    // Offsets count the service's entries, so repeated and unreadable ones move it too: a page of
    // 100 with one of each adds 100 here but 98 to `listed`.
    start += static_cast<int64_t>(page->listed);
  }
  return finish();
}

}  // namespace pacedeck::garmin
