#pragma once
// Brings the stored health figures up to date: the ranges of daily statistics and weigh-ins
// page by page, and the last week's nights and days one request each. Each answer is stored
// as it arrives with the days it covered, so an interrupted run goes on where it stopped; a
// day whose answer failed is asked for again next time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/garmin/client.h"
#include "internal/garmin/logger.h"
#include "internal/storage/health_store.h"
#include "tether/errors/errors.h"
#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace pacedeck::garmin {

// Days of a first run, and of `pacedeck health` without --days.
inline constexpr int64_t kHealthFirstDays = 28;
// The most days --health-days takes (ten years).
inline constexpr int64_t kHealthMaxDays = 3660;
// Days back whose per-day details (HRV readings, body battery curve) each sync fetches.
inline constexpr int64_t kHealthDetailDays = 7;
// Today and the day before may still change until the watch syncs.
inline constexpr int64_t kHealthProvisionalDays = 2;
// Days one range request covers (the statistics' page size; the weight range the same).
inline constexpr int64_t kHealthPageDays = 28;
// The least time between two requests, and the first wait after a 429 (doubled each time).
inline constexpr std::chrono::milliseconds kHealthRequestGap{250};
inline constexpr std::chrono::milliseconds kHealthBackoff{2000};
inline constexpr int kHealthRetriesOn429 = 3;

// Calendar days as numbers (0 is 1970-01-01), so arithmetic crosses months and leap days.
std::optional<int64_t> HealthDayNumber(std::string_view yyyy_mm_dd);
std::string HealthDayText(int64_t day);
// The user's calendar day at `now`: its date in the zone `now` carries.
int64_t UserDay(const tether::types::Time& now);

// GET of one API path through the client's request path (renewal, retries); null for an
// answer without content.
using HealthFetch = std::function<tether::Result<tether::json::Value>(const std::string& path)>;

struct HealthSyncOptions {
  int64_t today = 0;      // the user's day (UserDay of the clock)
  int64_t days = 0;       // --health-days: at least this many days back (0: only what is due)
  int64_t fetchedAt = 0;  // seconds since 1970, kept with each row
  // Waits between requests; tests pass one that returns at once.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<bool()> stopRequested;
  // "Health: sleep 84/365 days"
  std::function<void(const std::string& line)> progress;
};

struct HealthSyncReport {
  int64_t requests = 0;
  int64_t daysStored = 0;  // kind-days written
  int64_t failures = 0;    // answers skipped (tried again next time)
};

// Fails only when the store cannot be read; a failed answer or write is a warning.
tether::Result<HealthSyncReport> SyncHealth(const HealthFetch& fetch, storage::HealthStore& store,
                                            const HealthSyncOptions& options, Logger* logger);

}  // namespace pacedeck::garmin
