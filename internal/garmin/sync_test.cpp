/*
 * Runs SyncActivities against a scripted client and a real activity store in a temporary
 * directory, then checks the report, the log lines, the stored files and the requests made.
 * ScriptedService answers from a list in memory and has switches for failing, repeated and
 * unreadable pages; RecordingLog keeps the lines written. The fixture joins them: sync() clears
 * the recorded requests and log before a run but leaves the store and the service's list alone. A
 * second sync in one test therefore meets the files of the first.
 */
#include "internal/garmin/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "testing/support/files.h"

namespace pacedeck::garmin {
namespace {

namespace types = tether::types;
using models::Activity;

// Built from the number alone, so a test can make the same activity again to learn its date or ID.
Activity entry(int64_t n) {
  Activity a;
  a.ID = std::to_string(n);
  a.Name = "Run " + std::to_string(n);
  a.Type = "running";
  // Newer activities have higher numbers; one a day.
  a.Date = types::Time::FromUnix(1577862000 + n * 86400);
  a.Duration = 1800 * types::kSecond;
  a.Distance = 5000;
  return a;
}

// The service as the sync sees it: a list, newest first, paged by offset, and each
// activity's series.
class ScriptedService : public GarminClient {
 public:
  tether::Status Connect(Logger*) override { return {}; }
  tether::Result<std::vector<Activity>> GetActivities(const Context&, int64_t count,
                                                      Logger*) override {
    std::vector<Activity> out(list.begin(),
                              list.begin() + std::min<int64_t>(count, std::ssize(list)));
    return out;
  }
  tether::Result<ActivityPage> GetActivityPage(const Context&, int64_t start, int64_t limit,
                                               Logger*) override {
    // Recorded ahead of the failure check, so a page that fails still counts as asked for. The
    // hook runs before the page is cut and can change the list that page sees. The failure check
    // compares the offset asked for, before repeatFirstPage sets it to 0.
    pageStarts.push_back(start);
    if (beforePage) beforePage(start);
    if (failPageAt && *failPageAt == start) return tether::Fail("HTTP error (503)");
    if (repeatFirstPage) start = 0;
    ActivityPage page;
    for (int64_t i = start; i < std::ssize(list) && std::ssize(page.activities) < limit; ++i)
      page.activities.push_back(list[static_cast<size_t>(i)]);
    // Taken before the unreadable entries are removed: `listed` covers them too, and
    // SyncActivities judges by it whether the page was full.
    page.listed = page.activities.size();
    // Entries no reader takes: in place of some of each page's, and past the end for ever.
    const auto bad = std::min<size_t>(unreadablePerPage, page.activities.size());
    page.activities.erase(page.activities.begin(),
                          page.activities.begin() + static_cast<std::ptrdiff_t>(bad));
    page.unreadable = bad;
    // Fills a short page up with unreadable entries. With an empty list and a limit of 100, the
    // page has no activities, 100 unreadable and 100 listed, so it never looks like the last one.
    if (endlessGarbage && page.listed < static_cast<size_t>(limit)) {
      page.unreadable += static_cast<size_t>(limit) - page.listed;
      page.listed = static_cast<size_t>(limit);
    }
    return page;
  }
  tether::Result<ActivitySeries> GetActivitySeries(const Context&, const std::string& id,
                                                   Logger*) override {
    // Noted before the failure check, so `asked` holds failed requests as well.
    asked.push_back(id);
    if (failing.count(id) != 0) return tether::Fail("HTTP error (500): busy");
    // Even activities have no elevation channel.
    ActivitySeries s;
    // The last value ties the series to its activity: ID 3 gives 103, ID 2 gives 102. A series
    // saved under the wrong activity would show.
    s.HeartRate = {100, 140, static_cast<double>(std::stoll(id) % 50 + 100)};
    if (std::stoll(id) % 2 != 0) s.Elevation = {12.5, 13};
    return s;
  }

  // Newest first, numbered down from `n`.
  void fill(int64_t n) {
    list.clear();
    for (int64_t i = n; i >= 1; --i) list.push_back(entry(i));
  }

  std::vector<Activity> list;
  std::vector<int64_t> pageStarts;
  std::vector<std::string> asked;
  std::set<std::string> failing;
  std::optional<int64_t> failPageAt;
  bool repeatFirstPage = false;
  size_t unreadablePerPage = 0;
  bool endlessGarbage = false;
  std::function<void(int64_t start)> beforePage;
};

class RecordingLog : public Logger {
 public:
  void Write(Level level, const std::string& message) override {
    lines.push_back(std::string(LevelPrefix(level)) + message);
  }
  // Matches a whole line, level prefix included, not a part of one.
  bool has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> lines;
};

class SyncActivitiesTest : public ::testing::Test {
 protected:
  // The service's switches and hooks stay as they are; a test that wants a different second run
  // resets them itself.
  tether::Result<SyncReport> sync(bool all, const SyncEvents& events = {}) {
    log = RecordingLog{};
    service.asked.clear();
    service.pageStarts.clear();
    return SyncActivities(service, store, SyncOptions{.all = all}, Context{}, &log, events);
  }
  // Reads back what is on disk, keyed by ID. The emplace check fails if one activity was stored in
  // two files, which a plain map assignment would hide.
  std::map<std::string, Activity> stored() {
    auto all = store.LoadSummaries();
    EXPECT_TRUE(all);
    std::map<std::string, Activity> out;
    for (auto& s : *all) {
      auto a = store.LoadFile(s.file);
      EXPECT_TRUE(a);
      if (a) {
        EXPECT_TRUE(out.emplace(a->ID, *a).second) << "twice: " << a->ID;
      }
    }
    return out;
  }

  // Declared before `store`, which is built from its path; members are initialised in this order.
  testsupport::TempDir tmp;
  storage::ActivityStorage store = storage::NewActivityStorage(tmp.path());
  ScriptedService service;
  RecordingLog log;
};

TEST_F(SyncActivitiesTest, SeriesAreFetchedOnceEvenWhenAChannelIsMissing) {
  service.fill(3);
  auto first = sync(false);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->listed, 3);
  EXPECT_EQ(first->saved, 3);
  EXPECT_EQ(first->seriesFetched, 3);
  // Newest first, in the order of the list.
  EXPECT_EQ(service.asked, (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_TRUE(log.has("[INFO] Fetched series for 3 activities"));
  auto files = stored();
  // No elevation channel is an empty series, not a missing one.
  EXPECT_EQ(files["2"].Metrics.ElevationData, std::vector<double>{});
  EXPECT_EQ(files["3"].Metrics.ElevationData, (std::vector<double>{12.5, 13}));
  EXPECT_EQ(files["3"].Metrics.HeartRateData, (std::vector<double>{100, 140, 103}));

  // The list changes a figure; the next sync keeps the series and asks for none.
  service.list[0].Calories = 321;
  auto second = sync(false);
  ASSERT_TRUE(second);
  EXPECT_TRUE(service.asked.empty());
  EXPECT_EQ(second->seriesFetched, 0);
  // `saved` counts successful Save calls, including those that find the file already up to date,
  // so it is 3 although just one activity changed.
  EXPECT_EQ(second->saved, 3);
  auto again = stored();
  EXPECT_EQ(again["3"].Calories, 321);
  // The list entries carry no series, so these values can only come from the stored file that Save
  // merged in.
  EXPECT_EQ(again["3"].Metrics.HeartRateData, files["3"].Metrics.HeartRateData);
  EXPECT_EQ(again["2"].Metrics.ElevationData, std::vector<double>{});
}

TEST_F(SyncActivitiesTest, AFailedDetailFetchIsAWarningAndIsTriedAgain) {
  service.fill(3);
  service.failing = {"2"};
  auto first = sync(false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->saved, 3);
  // A failed detail fetch goes into seriesFailed, not `failed`, which is kept for saves; activity
  // 2 is still among the three saved.
  EXPECT_EQ(first->failed, 0);
  EXPECT_EQ(first->seriesFetched, 2);
  EXPECT_EQ(first->seriesFailed, 1);
  EXPECT_TRUE(
      log.has("[WARN] Failed to fetch series for activity 2 (Run 2): HTTP error (500): busy"));
  // Absent, unlike the empty series of a channel the service does not have. This difference makes
  // the next sync ask again.
  EXPECT_EQ(stored()["2"].Metrics.HeartRateData, std::nullopt);

  service.failing.clear();
  auto second = sync(false);
  ASSERT_TRUE(second);
  // Activities 1 and 3 have both channels stored, so they are not asked for again.
  EXPECT_EQ(service.asked, std::vector<std::string>{"2"});
  EXPECT_EQ(stored()["2"].Metrics.HeartRateData, (std::vector<double>{100, 140, 102}));
}

TEST_F(SyncActivitiesTest, TheWholeHistoryPageByPageWithAnActivityArrivingMidway) {
  // Pages one and two cover activities 350 to 151. Once 351 is in front, offset 200 points at 151
  // again, so the third page brings 99 new ones (150 to 52) and the fourth the last 51: 200 + 99 +
  // 51 = 350.
  service.fill(350);
  // A new activity is recorded after the second page was listed: every later offset shifts.
  service.beforePage = [&](int64_t start) {
    if (start == 200) service.list.insert(service.list.begin(), entry(351));
  };
  std::vector<std::string> progress;
  std::vector<std::string> savedIDs;
  SyncEvents events;
  events.progress = [&](const std::string& line) { progress.push_back(line); };
  events.saved = [&](int64_t, int64_t, const Activity& a) { savedIDs.push_back(a.ID); };
  // Each activity's turn counts through what has been listed so far: 1/100 ... 350/350.
  std::vector<std::pair<int64_t, int64_t>> turns;
  events.taking = [&](int64_t index, int64_t total) { turns.emplace_back(index, total); };
  auto report = sync(true, events);
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_EQ(service.pageStarts, (std::vector<int64_t>{0, 100, 200, 300}));
  // The third page starts with the last one of the second again.
  EXPECT_EQ(progress,
            (std::vector<std::string>{"Fetched 100 activities...", "Fetched 200 activities...",
                                      "Fetched 299 activities...", "Fetched 350 activities..."}));
  // Activity 351 is not among them: it sits at offset 0, which this run had already passed.
  EXPECT_EQ(report->listed, 350);
  EXPECT_EQ(report->saved, 350);
  ASSERT_EQ(turns.size(), 350u);
  EXPECT_EQ(turns.front(), (std::pair<int64_t, int64_t>{1, 100}));
  // The first turn of the second page: the index runs on while the total grows to what is listed
  // by then.
  EXPECT_EQ(turns[100], (std::pair<int64_t, int64_t>{101, 200}));
  EXPECT_EQ(turns.back(), (std::pair<int64_t, int64_t>{350, 350}));
  // The set is as large as the list only if no ID was saved twice; activity 151, listed on two
  // pages, is the one at risk.
  EXPECT_EQ(std::set<std::string>(savedIDs.begin(), savedIDs.end()).size(), savedIDs.size());
  auto files = stored();
  EXPECT_EQ(files.size(), 350u);
  for (int64_t i = 1; i <= 350; ++i) EXPECT_EQ(files.count(std::to_string(i)), 1u) << i;

  // The next full sync takes the new one and fetches series for it alone.
  service.beforePage = nullptr;
  auto next = sync(true);
  ASSERT_TRUE(next);
  // All 351 are listed and saved again, but the other 350 have their series stored.
  EXPECT_EQ(next->listed, 351);
  EXPECT_EQ(service.asked, std::vector<std::string>{"351"});
  EXPECT_EQ(stored().size(), 351u);
}

TEST_F(SyncActivitiesTest, AnInterruptedFullSyncKeepsWhatItSavedAndTheNextGoesOn) {
  service.fill(250);
  // The pages at 0 and 100 succeed, so activities 250 to 51 are saved before the third request
  // fails.
  service.failPageAt = 200;
  auto broken = sync(true);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "HTTP error (503)");
  EXPECT_EQ(stored().size(), 200u);

  service.failPageAt.reset();
  auto resumed = sync(true);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(stored().size(), 250u);
  // Only the activities the broken run never reached are asked for.
  EXPECT_EQ(service.asked.size(), 50u);
  // The resumed run lists from offset 0 again; the stored series, not a remembered position, keep
  // it from fetching the first 200 anew.
  EXPECT_EQ(service.asked.front(), "50");
}

TEST_F(SyncActivitiesTest, AServiceRepeatingOnePageEndsTheFullSync) {
  service.fill(150);
  // The request for offset 100 gets activities 150 to 51 once more. With nothing fresh and nothing
  // unreadable the sync stops at once, without waiting for kMaxBarrenPages.
  service.repeatFirstPage = true;
  auto report = sync(true);
  ASSERT_TRUE(report);
  EXPECT_EQ(service.pageStarts, (std::vector<int64_t>{0, 100}));
  EXPECT_EQ(report->listed, 100);
  EXPECT_TRUE(
      log.has("[WARN] The service sent only activities already listed at offset 100; "
              "stopping"));
  // Activities 50 to 1 were never sent, and the run still counts as a success.
  EXPECT_EQ(stored().size(), 100u);
}

TEST_F(SyncActivitiesTest, UnreadableEntriesAreSkippedCountedAndNeverPagedForEver) {
  // The counts follow from the page size. Endless garbage gives three barren pages of 100, hence
  // 300 unreadable; the newest-only sync asks for a single page of 50. One bad entry a page over
  // 250 activities makes pages of 100, 100 and 50 with one lost on each, so 247 are listed and 3
  // are unreadable. When every entry is bad, two barren full pages are followed by a short one,
  // which ends the paging as the oldest page before the barren limit is reached.
  struct Case {
    const char* what;
    bool all;
    int64_t activities;        // readable ones before any garbage
    size_t unreadablePerPage;  // of those, replaced by unreadable entries on each page
    bool endlessGarbage;       // after them, full pages of unreadable entries without end
    size_t pages;              // pages asked for
    int64_t listed;
    int64_t unreadable;
    std::string error;  // empty: the sync succeeds
  } cases[] = {
      {"only garbage, whole history", true, 0, 0, true, kMaxBarrenPages, 0, 300,
       "none of the 300 entries the service sent could be read"},
      {"only garbage, newest", false, 0, 0, true, 1, 0, 50,
       "none of the 50 entries the service sent could be read"},
      {"a readable page, then garbage", true, 100, 0, true, 1 + kMaxBarrenPages, 100, 300, ""},
      {"one bad entry a page", true, 250, 1, false, 3, 247, 3, ""},
      {"every entry of every page bad, then the end", true, 250, 100, false, 3, 0, 250,
       "none of the 250 entries the service sent could be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The list and both switches are set anew for each case, while the store is shared. Files left
    // by earlier cases do not disturb the counts, since `saved` includes activities that are
    // already stored.
    service.fill(c.activities);
    service.unreadablePerPage = c.unreadablePerPage;
    service.endlessGarbage = c.endlessGarbage;
    auto report = sync(c.all);
    EXPECT_EQ(service.pageStarts.size(), c.pages);
    const std::string warning =
        "[WARN] " + std::to_string(c.unreadable) + " entries could not be read";
    // Expected in the failing cases too: the count is logged before the sync decides between
    // report and error.
    EXPECT_TRUE(log.has(warning)) << warning;
    if (!c.error.empty()) {
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error().Text(), c.error);
      // A failed sync has no report to look at.
      continue;
    }
    ASSERT_TRUE(report) << report.error().Text();
    EXPECT_EQ(report->listed, c.listed);
    EXPECT_EQ(report->unreadable, c.unreadable);
    EXPECT_EQ(report->saved, c.listed);
  }
}

TEST_F(SyncActivitiesTest, AnEmptyOrExactlyFullLastPageEndsTheFullSync) {
  // Sizes 0 and 99 give a short first page, which is the last. Size 0 also shows that an empty
  // history is no error, as nothing was unreadable.
  for (int64_t n : {0, 100, 99}) {
    SCOPED_TRACE(n);
    service.fill(n);
    auto report = sync(true);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->listed, n);
    // A full page may be followed by more, so one more page is asked for.
    EXPECT_EQ(service.pageStarts.size(), n == 100 ? 2u : 1u);
  }
}

TEST_F(SyncActivitiesTest, ASaveFailureEndsTheSyncOnlyWhenTheCallerSaysSo) {
  service.fill(3);
  // The second activity's file name is taken by a directory.
  std::filesystem::create_directories(tmp.path() + "/activities/" +
                                      entry(2).Date.Format("%Y-%m-%d") + "-Run-2.json/x");
  int failures = 0;
  SyncEvents goOn;
  // The list runs 3, 2, 1, so activity 2 has index 2 of 3.
  goOn.saveFailed = [&](int64_t index, int64_t total, const Activity& a, const tether::Error&) {
    EXPECT_EQ(index, 2);
    EXPECT_EQ(total, 3);
    EXPECT_EQ(a.ID, "2");
    // The comma expression counts the call and returns true, which lets the sync go on to activity
    // 1.
    return ++failures, true;
  };
  auto report = sync(false, goOn);
  ASSERT_TRUE(report);
  // Activities 3 and 1: the failure between them costs neither its save.
  EXPECT_EQ(report->saved, 2);
  EXPECT_EQ(report->failed, 1);
  EXPECT_EQ(failures, 1);

  SyncEvents stop;
  stop.saveFailed = [](int64_t, int64_t, const Activity&, const tether::Error&) { return false; };
  // The directory is still in the way, so activity 2 fails again. Now the answer is false, and the
  // save's own error is returned in place of a report.
  auto stopped = sync(false, stop);
  ASSERT_FALSE(stopped);
  // Searched for as a part, because the full text also names the temporary file, whose number is
  // random.
  EXPECT_NE(stopped.error().Text().find("failed to atomically replace"), std::string::npos)
      << stopped.error().Text();
}

}  // namespace
}  // namespace pacedeck::garmin
