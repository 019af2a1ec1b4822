/*
 * Exercises the calendar helpers and the health sync without a network or real waits. Each sync
 * test builds its own store in a temporary directory and an in-process service that answers by
 * request path, then runs the sync one or more times for a fixed day. State carries over between
 * runs through the store, while the request log is cleared by the test, so the paths logged
 * afterwards show what the second run still considered due. Faults are set on the service before a
 * run and lifted before the next one.
 */
#include "internal/garmin/health_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "testing/fake_connect/sample_data.h"
#include "testing/fake_connect/wellness_samples.h"
#include "testing/support/files.h"

namespace pacedeck::garmin {
namespace {

namespace json = tether::json;

TEST(HealthDays, CalendarArithmetic) {
  struct Case {
    const char* day;
    int64_t plus;
    const char* want;
  };
  // The cases pin the leap rules: 2024 and 2000 have a 29 February, 2023 and 1900 do not. Going
  // back 365 days from 2025-01-01 gives 2024-01-02, because 2024 has 366 days.
  const Case cases[] = {
      {"2024-02-28", 1, "2024-02-29"}, {"2024-02-29", 1, "2024-03-01"},
      {"2023-02-28", 1, "2023-03-01"}, {"2024-03-01", -1, "2024-02-29"},
      {"2024-12-31", 1, "2025-01-01"}, {"2025-01-01", -365, "2024-01-02"},
      {"2000-02-28", 1, "2000-02-29"}, {"1900-02-28", 1, "1900-03-01"},
      {"1970-01-01", 0, "1970-01-01"}, {"2024-01-31", 29, "2024-02-29"},
  };
  for (const Case& c : cases) {
    auto n = HealthDayNumber(c.day);
    // Must be an ASSERT: the next line dereferences the optional.
    ASSERT_TRUE(n) << c.day;
    EXPECT_EQ(HealthDayText(*n + c.plus), c.want) << c.day << " + " << c.plus;
  }
  EXPECT_EQ(HealthDayNumber("1970-01-01"), 0);
  // Days that do not exist are refused rather than rolled over: 2023-02-29 must not become 1
  // March.
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-04-31", "20x4-01-01", ""})
    EXPECT_FALSE(HealthDayNumber(bad)) << bad;
}

TEST(HealthDays, TheUserDayIsTheDateInTheUserZone) {
  using tether::types::Time;
  // 2024-02-28 23:30 UTC
  const Time t = Time::FromUnix(*HealthDayNumber("2024-02-28") * 86400 + 23 * 3600 + 1800);
  EXPECT_EQ(HealthDayText(UserDay(t)), "2024-02-28");
  // 23:30 UTC plus two hours is 01:30 on the 29th; ten hours west it is 13:30, still the 28th.
  EXPECT_EQ(HealthDayText(UserDay(t.In(2 * 3600))), "2024-02-29");    // east: already the leap day
  EXPECT_EQ(HealthDayText(UserDay(t.In(-10 * 3600))), "2024-02-28");  // west
  // The opposite crossing: 01:00 UTC on 1 March is 20:00 on 29 February five hours west.
  const Time early = Time::FromUnix(*HealthDayNumber("2024-03-01") * 86400 + 3600);
  EXPECT_EQ(HealthDayText(UserDay(early.In(-5 * 3600))), "2024-02-29");
}

// The substitute's wellness answers, in process, with faults by path and a log of requests.
struct Service {
  // Doubles as the counter that failAfter is measured against, so clearing it also restarts that
  // count.
  std::vector<std::string> requests;
  std::map<std::string, int> failWith;        // path prefix -> status
  std::map<std::string, json::Value> answer;  // path -> a fixed answer
  int64_t failAfter = -1;                     // from this request on, every answer is a 500

  // Faults are decided before sample data: the count limit first, then the path prefixes, then a
  // fixed answer for the exact path. Every path is logged before any of this, so failed requests
  // and retries count too. The returned function holds a pointer to this object and must not
  // outlive it.
  HealthFetch Fetch() {
    return [this](const std::string& path) -> tether::Result<json::Value> {
      requests.push_back(path);
      // The current request is already in the log, so with failAfter at 6 the first six are
      // answered and the seventh is the first to fail.
      if (failAfter >= 0 && static_cast<int64_t>(requests.size()) > failAfter)
        return tether::Fail(tether::Error::API("boom", 500, ""));
      for (const auto& [prefix, status] : failWith) {
        if (path.rfind(prefix, 0) == 0)
          return tether::Fail(tether::Error::API("fault", status, ""));
      }
      if (auto it = answer.find(path); it != answer.end()) return it->second;
      const std::string stats = "/usersummary-service/stats/";
      if (path.rfind(stats, 0) == 0) {
        // {kind}/daily/{start}/{end}
        const std::string rest = path.substr(stats.size());
        const auto k = rest.find('/');
        const std::string kind = rest.substr(0, k);
        // The offsets count from the slash after the kind: "/daily/" is 7 characters, and a
        // 10-character date plus a slash leads to 18. For "sleep/daily/2026-02-11/2026-03-10", k
        // is 5 and the dates start at 12 and 23.
        const std::string start = rest.substr(k + 7, 10), end = rest.substr(k + 18, 10);
        return fake_connect::SampleDailyStats(kind, start, end);
      }
      if (path.rfind("/weight-service/weight/dateRange?startDate=", 0) == 0) {
        // The prefix is 43 characters long, so the start date fills 43 to 52; the end date is read
        // from 62, which leaves nine characters for "&endDate=".
        const std::string start = path.substr(43, 10), end = path.substr(62, 10);
        return fake_connect::SampleWeightRange(start, end);
      }
      // A day without a sample becomes a null value, not an error, matching what HealthFetch
      // promises for an answer without content.
      if (path.rfind("/hrv-service/hrv/", 0) == 0)
        return fake_connect::SampleHRV(path.substr(17)).value_or(json::Value());
      if (path.rfind("/wellness-service/wellness/dailyStress/", 0) == 0)
        return fake_connect::SampleDailyStress(path.substr(39)).value_or(json::Value());
      return tether::Fail(tether::Error::API("not found", 404, ""));
    };
  }
};

// The directory is declared before the store, so the store is destroyed first, while its database
// file still has a place to live.
struct Fixture {
  testsupport::TempDir dir;
  std::unique_ptr<storage::HealthStore> store;
  Service service;
  std::vector<std::chrono::milliseconds> waits;
  Fixture() { store = std::move(storage::OpenHealthStore(dir.path() + "/health.db").value()); }

  // Runs one sync against the shared store; `today` has to be a valid date, since it is
  // dereferenced unchecked. A failed sync is reported as a test failure and yields a zeroed
  // report, so the calling test goes on.
  HealthSyncReport Sync(const char* today, int64_t days = 0, std::function<bool()> stop = {}) {
    HealthSyncOptions o;
    o.today = *HealthDayNumber(today);
    o.days = days;
    o.fetchedAt = 1;
    // Records the wait instead of sleeping, which keeps the tests fast and lets them check pacing
    // and backoff.
    o.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    o.stopRequested = std::move(stop);
    auto r = SyncHealth(service.Fetch(), *store, o, nullptr);
    EXPECT_TRUE(r) << r.error().Text();
    return r.value_or(HealthSyncReport{});
  }
  // The store returns every metric in the range, so the wanted one is filtered out here; both end
  // days are included.
  std::vector<storage::HealthRow> Rows(const char* metric, const char* from, const char* to) {
    std::vector<storage::HealthRow> out;
    const auto all = store->Range(from, to).value();
    for (const auto& r : all)
      if (r.metric == metric) out.push_back(r);
    return out;
  }
  size_t RequestsFor(const std::string& part) const {
    size_t n = 0;
    for (const auto& p : service.requests) n += p.find(part) != std::string::npos;
    return n;
  }
};

TEST(HealthSync, FirstRunTakes28DaysThenOnlyWhatIsDue) {
  Fixture f;
  auto first = f.Sync("2026-03-10");
  EXPECT_LE(first.requests, 40);
  EXPECT_EQ(first.failures, 0);
  // One range page per kind, seven nights and days of details.
  EXPECT_EQ(f.RequestsFor("/stats/"), 5u);
  EXPECT_EQ(f.RequestsFor("/hrv-service/"), 7u);
  EXPECT_EQ(f.RequestsFor("dailyStress"), 7u);
  EXPECT_EQ(f.RequestsFor("/usersummary-service/stats/sleep/daily/2026-02-11/2026-03-10"), 1u);
  // Pacing: a wait between requests, none before the first.
  EXPECT_EQ(f.waits.size(), static_cast<size_t>(first.requests - 1));

  const auto steps = f.Rows("steps", "2026-02-11", "2026-03-10");
  ASSERT_FALSE(steps.empty());
  const auto want = fake_connect::SampleDailyStats("steps", "2026-02-11", "2026-03-10");
  // Days the service has no entry for stay absent.
  EXPECT_EQ(steps.size(), want.size());
  // ISO dates sort as text in calendar order, so a string comparison is enough to pick out today
  // and yesterday.
  for (const auto& r : steps) EXPECT_EQ(r.provisional, r.day >= "2026-03-09") << r.day;

  // Three days later: the two provisional days and the three new ones, one page per kind.
  f.service.requests.clear();
  // The detail window on the 13th reaches back to the 7th, but the 7th and 8th are already
  // settled. That leaves the 9th to the 13th, hence five HRV requests below.
  f.Sync("2026-03-13");
  EXPECT_EQ(f.RequestsFor("/usersummary-service/stats/steps/daily/2026-03-09/2026-03-13"), 1u);
  EXPECT_EQ(f.RequestsFor("/stats/"), 5u);
  // Details: the new days and the provisional ones only, never a settled day again.
  EXPECT_EQ(f.RequestsFor("/hrv-service/"), 5u);
  for (const auto& r : f.Rows("steps", "2026-03-09", "2026-03-13"))
    EXPECT_EQ(r.provisional, r.day >= "2026-03-12") << r.day;

  // The same day again: only today and yesterday.
  f.service.requests.clear();
  f.Sync("2026-03-13");
  EXPECT_EQ(f.RequestsFor("/usersummary-service/stats/steps/daily/2026-03-12/2026-03-13"), 1u);
  EXPECT_EQ(f.RequestsFor("/hrv-service/"), 2u);
}

TEST(HealthSync, AYearBackfillStaysWithinItsBudgetAndCoversEveryDay) {
  Fixture f;
  auto r = f.Sync("2026-06-30", 365);
  // At 28 days a page, 365 days take 14 pages, since 13 cover only 364. Five statistics and the
  // weight range make 84 requests, and two details for seven days add 14: 98 in all, below the
  // limit.
  EXPECT_LE(r.requests, 120);
  EXPECT_EQ(r.failures, 0);
  auto covered = f.store->Covered("sleep", "2025-07-01", "2026-06-30").value();
  EXPECT_EQ(covered.size(), 365u);
  EXPECT_FALSE(
      f.store->Covered("sleep", "2025-06-30", "2025-06-30").value().contains("2025-06-30"));
  // A second run asks only for the provisional days.
  f.service.requests.clear();
  f.Sync("2026-06-30", 365);
  EXPECT_EQ(f.RequestsFor("/stats/steps/daily/2026-06-29/2026-06-30"), 1u);
}

TEST(HealthSync, AnInterruptedBackfillResumesWithNoGapAndNoDuplicate) {
  Fixture f;
  int calls = 0;
  // The stop answer turns true on the fifth time it is asked, which cuts the backfill short after
  // some pages are stored.
  f.Sync("2026-06-30", 200, [&] { return ++calls > 4; });
  const auto partial = f.store->Covered("sleep", "2025-01-01", "2026-06-30").value();
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), 200u);
  f.service.requests.clear();
  f.Sync("2026-06-30");  // no --health-days: the extent asked for before is kept
  const auto covered = f.store->Covered("sleep", "2025-01-01", "2026-06-30").value();
  ASSERT_EQ(covered.size(), 200u);
  // 200 days ending on 2026-06-30, both ends counted, begin on 2025-12-13.
  EXPECT_EQ(covered.begin()->first, "2025-12-13");
  // No day asked for twice on the resumed run but the provisional ones.
  std::set<std::string> seen;
  for (const auto& p : f.service.requests) EXPECT_TRUE(seen.insert(p).second) << p;
  // Rows are compared with the sample's entries, not with the 200 covered days: a day the service
  // has no entry for is covered yet has no row.
  const auto want = fake_connect::SampleDailyStats("sleep", "2025-12-13", "2026-06-30");
  EXPECT_EQ(f.Rows("sleep_s", "2025-01-01", "2026-06-30").size(), want.size());
}

TEST(HealthSync, FailedOrMisshapenAnswersAreSkippedAndTriedAgain) {
  Fixture f;
  // The newest page of steps fails, sleep is the wrong shape, one night's HRV is a 500, and
  // a 429 that does not clear.
  f.service.failWith["/usersummary-service/stats/steps/daily/2026-02-11"] = 500;
  f.service.failWith["/usersummary-service/stats/stress/"] = 429;
  f.service.answer["/usersummary-service/stats/sleep/daily/2026-02-11/2026-03-10"] =
      json::Value{{"unexpected", true}};
  f.service.failWith["/hrv-service/hrv/2026-03-08"] = 500;
  auto r = f.Sync("2026-03-10");
  // One failure each for steps, sleep, stress and the single night; the repeated 429s count as
  // one.
  EXPECT_EQ(r.failures, 4);
  EXPECT_TRUE(f.store->Covered("steps", "2026-01-01", "2026-03-10").value().empty());
  EXPECT_TRUE(f.store->Covered("sleep", "2026-01-01", "2026-03-10").value().empty());
  EXPECT_EQ(f.RequestsFor("/stats/stress/"), 1u + kHealthRetriesOn429);
  // The wait starts at 2 s and doubles, so three retries wait 2, 4 and 8 s; finding 8 s shows the
  // doubling reached the last one.
  EXPECT_NE(std::find(f.waits.begin(), f.waits.end(), kHealthBackoff * 4), f.waits.end());
  EXPECT_FALSE(
      f.store->Covered("hrv_night", "2026-03-08", "2026-03-08").value().contains("2026-03-08"));
  EXPECT_FALSE(f.Rows("hrv_ms", "2026-02-11", "2026-03-10").empty());  // the rest went on

  f.service.failWith.clear();
  f.service.answer.clear();
  f.service.requests.clear();
  r = f.Sync("2026-03-10");
  EXPECT_EQ(r.failures, 0);
  EXPECT_EQ(f.store->Covered("steps", "2026-01-01", "2026-03-10").value().size(), 28u);
  // 8 March is no longer provisional on the 10th, so it is requested again only because its
  // failure left it uncovered.
  EXPECT_EQ(f.RequestsFor("/hrv-service/hrv/2026-03-08"), 1u);
}

TEST(HealthSync, A500MidBackfillKeepsWhatWasStored) {
  Fixture f;
  f.service.failAfter = 6;
  auto r = f.Sync("2026-06-30", 365);
  EXPECT_GT(r.failures, 0);
  const auto stored = f.store->Covered("sleep", "2025-01-01", "2026-06-30").value().size();
  EXPECT_GT(stored, 0u);
  f.service.failAfter = -1;
  f.service.requests.clear();
  // No day count is passed, so reaching 365 covered days depends on the extent kept from the
  // failed run.
  r = f.Sync("2026-06-30");
  EXPECT_EQ(r.failures, 0);
  EXPECT_EQ(f.store->Covered("sleep", "2025-01-01", "2026-06-30").value().size(), 365u);
}

TEST(HealthSync, DetailsGiveTheNightAndTheDay) {
  Fixture f;
  f.Sync("2026-03-10");
  // 4 to 10 March is exactly the seven-day detail window.
  const auto high = f.Rows("body_battery_high", "2026-03-04", "2026-03-10");
  const auto low = f.Rows("body_battery_low", "2026-03-04", "2026-03-10");
  ASSERT_FALSE(high.empty());
  ASSERT_EQ(high.size(), low.size());
  // High and low are paired by position, which is why the sizes are asserted equal first.
  for (size_t i = 0; i < high.size(); ++i) EXPECT_GE(*high[i].value, *low[i].value);
  const auto nights = f.Rows("hrv_last_night_ms", "2026-03-04", "2026-03-10");
  EXPECT_FALSE(nights.empty());
  EXPECT_FALSE(f.Rows("hrv_status", "2026-03-04", "2026-03-10").empty());
  // Days before the window get no detail rows, although the daily statistics reach back to 11
  // February.
  EXPECT_TRUE(f.Rows("hrv_last_night_ms", "2026-02-11", "2026-03-03").empty());
}

}  // namespace
}  // namespace pacedeck::garmin
