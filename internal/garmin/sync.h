#pragma once
// One synchronisation of the store with the service, shared by `pacedeck sync` and the
// interface: list the activities (the newest, or the whole history page by page), fetch the
// series each stored copy lacks, save every activity.

#include <cstdint>
#include <functional>
#include <string>

#include "internal/garmin/client.h"
#include "internal/garmin/logger.h"
#include "internal/storage/activities.h"
#include "tether/errors/errors.h"

namespace pacedeck::garmin {

// How many of the newest activities a plain sync takes.
inline constexpr int64_t kRecentActivities = 50;
// Entries per page of a full sync.
inline constexpr int64_t kHistoryPageSize = 100;
// A full sync asks for no more pages than this (a million activities), whatever the service
// answers.
inline constexpr int64_t kMaxHistoryPages = 10000;
// A full sync ends after this many full pages in a row without one new readable activity: a
// service that sends only entries no reader takes would otherwise be paged to the end.
inline constexpr int64_t kMaxBarrenPages = 3;

struct SyncOptions {
  bool all = false;  // the whole history instead of the newest
  // Bring the health data up to date too, at least `healthDays` back (0: the first 28 days,
  // then what is due); a count implies `health`.
  bool health = false;
  int64_t healthDays = 0;
};

struct SyncEvents {
  // A progress line of a full sync ("Fetched 300 activities..."), also logged.
  std::function<void(const std::string& line)> progress;
  // Activity `index` (from 1) of the `total` listed so far is next: its series are fetched
  // when the stored copy lacks them, then it is saved. Not logged.
  std::function<void(int64_t index, int64_t total)> taking;
  // Activity `index` (from 1) of the `total` listed so far was saved.
  std::function<void(int64_t index, int64_t total, const models::Activity&)> saved;
  // Saving activity `index` of `total` failed; true goes on with the next activity, false ends
  // the sync with this error.
  std::function<bool(int64_t index, int64_t total, const models::Activity&, const tether::Error&)>
      saveFailed;
};

struct SyncReport {
  int64_t listed = 0;  // distinct activities the service listed
  int64_t saved = 0;
  int64_t failed = 0;         // activities whose save failed
  int64_t seriesFetched = 0;  // activities whose series were fetched
  int64_t seriesFailed = 0;   // detail fetches that failed (tried again next time)
  int64_t unreadable = 0;     // entries received that could not be read (skipped)
};

// Fails when listing fails (whatever was saved before stays), when `saveFailed` says stop, or
// when entries were received and not one of them could be read.
// A failed detail fetch is a warning: the activity is saved without series. Stops between two
// activities when `ctx` asks for it.
tether::Result<SyncReport> SyncActivities(GarminClient& client,
                                          const storage::ActivityStorage& store,
                                          const SyncOptions& options, const Context& ctx,
                                          Logger* logger, const SyncEvents& events = {});

}  // namespace pacedeck::garmin
