/*
 * Checks that the activity list served from the database equals what the JSON files themselves
 * say, whatever happens to either side between reads. The fixture writes files into a temporary
 * store, decodes them again on its own as the reference, and compares that with both ways the
 * store can hand out summaries. Tests follow one order: fill the directory, load once so that rows
 * exist, disturb the files or the database, then read again. File and directory times are set by
 * hand, and the store's clock runs ahead, because what a read trusts depends on stamps.
 */
#include "internal/storage/summary_index.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "internal/storage/activities.h"
#include "internal/storage/database.h"
#include "testing/support/files.h"

namespace pacedeck::storage {
namespace {

namespace fs = std::filesystem;
namespace types = tether::types;
using models::Activity;

// Builds the same activity for the same `i`, with the remainders of `i` choosing the optional
// parts. For i = 5 that is ID "1005", "running", 6 June at 6:05, a present heart rate series, no
// fetched elevation and a local start. Days stop at 28, so the date exists in each month. Dates
// repeat every 420 steps (the common multiple of 12, 28 and 60), so a large store holds activities
// with equal dates.
Activity activity(int i) {
  Activity a;
  a.ID = std::to_string(1000 + i);
  a.Name = "Run " + std::to_string(i);
  a.Type = i % 2 ? "running" : "cycling";
  EXPECT_TRUE(types::Time::FromCivil(2024, 1 + i % 12, 1 + i % 28, 6, i % 60, 0, 0, 3600, a.Date));
  a.Duration = (1800 + i) * types::kSecond;
  a.Distance = 5000.5 + i;
  a.Calories = 300 + i;
  a.Metrics.AvgPace = 360.25;
  a.Metrics.AvgHeartRate = 140 + i % 20;
  // The three stored meanings of a series: not fetched, fetched but absent, present.
  if (i % 3 == 1) a.Metrics.HeartRateData = std::vector<double>{};
  if (i % 3 == 2) a.Metrics.HeartRateData = std::vector<double>{120, 130.5, 141};
  if (i % 2 == 0) a.Metrics.ElevationData = std::vector<double>{10, 11};
  // The local start, where the file knows one: the same instant in the zone it happened in.
  if (i % 4 == 1) a.StartTimeLocal = types::Time::FromUnix(a.Date.Unix(), 0, -5 * 3600);
  return a;
}

// Time stamps well in the past: the rows trust them at once.
constexpr timespec kPast{1600000000, 123456789};

// Sets access and modification time alike. The change time cannot be set this way: the kernel
// moves it to the present, which is what gives away an edit whose modification time was put back.
// A failed assertion here returns only from this helper, not from the test that called it.
void setTime(const std::string& path, timespec t) {
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> idsOf(const SummaryList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.size(); ++i) out.emplace_back(list.ID(i));
  return out;
}

// Wall clock seconds, the same scale as the file stamps, so the store can compare its clock with
// them.
int64_t realNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// Runs `sql` on its own connection to `path`; for planting databases the store did not make.
void plant(const std::string& path, const std::string& sql) {
  // Opening creates the file when it is missing, so a case that removed the database first gets a
  // new one holding only what `sql` makes.
  sqlite3* db = nullptr;
  ASSERT_EQ(::sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  // `err` stays null on success and must not be streamed as a null pointer. Freeing it is right in
  // both cases, as sqlite3_free ignores null.
  EXPECT_EQ(::sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  ::sqlite3_free(err);
  ::sqlite3_close(db);
}

// A store over a temporary directory, with helpers that change its files without going through the
// store and a reference reading of those files to compare against.
class SummaryIndexTest : public ::testing::Test {
 public:
  SummaryIndexTest() { reset(); }
  // Replaces the store by a new one over the same directory, which also drops the old one's
  // settings, so they are all made again here. Tests that delete the data directory call this
  // before writing, since making the store is what brings the activities directory back.
  void reset() {
    store_ = NewActivityStorage(tmp_ / "data");
    // Late enough that every stamp the test makes is old enough to trust.
    store_.SetClock([] { return realNow() + 3600; });
    // Kept short so that the test holding a lock on the database does not wait long for each
    // attempt.
    store_.SetDatabaseTimeout(50);
    store_.SetWarn([this](const std::string& w) { warned_.push_back(w); });
  }
  std::string dir() const { return tmp_ / "data/activities"; }
  std::string dbPath() const { return tmp_ / "data/pacedeck.db"; }
  // Written as Save writes it, without Save's flush to disk.
  std::string write(const std::string& name, const Activity& a, timespec t = kPast) {
    const std::string path = dir() + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the last bytes are written
    // before the time is set; a stream still open would flush later and move the time again.
    // Truncating an existing file keeps its inode and leaves the directory's stamp alone, while a
    // new name changes the directory.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << *models::MarshalActivity(a, true);
    setTime(path, t);
    return path;
  }
  // Writes `n` good activities and two files that must not be listed: one cut off in the middle of
  // its JSON and one whose name is not an activity's. After fill(5) a correct list has five
  // entries.
  void fill(int n) {
    for (int i = 0; i < n; ++i) write(fmt::format("2024-a-{:03d}.json", i), activity(i));
    std::ofstream(dir() + "/broken.json", std::ios::trunc) << "{\"ID\": 5";
    setTime(dir() + "/broken.json", kPast);
    std::ofstream(dir() + "/notes.txt") << "not an activity";
  }
  // What the files say: every plain *.json file decoded, in name order, then newest first.
  std::vector<std::pair<std::string, Activity>> filesSay() const {
    std::vector<std::pair<std::string, Activity>> out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) {
      const std::string n = e.path().filename();
      // The link test is needed besides the other: is_regular_file follows links, so a link to a
      // good activity would pass it.
      if (e.is_symlink() || !e.is_regular_file() || !isActivityFileName(n)) continue;
      names.push_back(n);
    }
    // Directory iteration has no fixed order. Sorting by name first gives the stable sort below
    // its tie rule: activities with equal dates stay in name order, as activity(0) and
    // activity(420) do in the store of 2500.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      if (auto a = loadActivity(dir() + "/" + n)) out.emplace_back(n, *a);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second.Date > b.second.Date; });
    return out;
  }
  std::vector<std::string> idsTheFilesSay() const {
    std::vector<std::string> out;
    for (const auto& [name, a] : filesSay()) out.push_back(a.ID);
    return out;
  }
  // Both reads must give the files' activities, in their order, without their series.
  void expectMatchesFiles() {
    // The reference is read first, then both forms of the list. LoadSummaries may already have
    // brought the rows up to date by the time ReadSummaries runs, so one call covers a read after
    // a change and a read of the rows it left.
    const auto want = filesSay();
    auto sums = store_.LoadSummaries();
    ASSERT_TRUE(sums.has_value()) << sums.error().Text();
    ASSERT_EQ(sums->size(), want.size());
    auto packed = store_.ReadSummaries(SummaryCheck::EveryFile);
    ASSERT_TRUE(packed.has_value()) << packed.error().Text();
    const SummaryList& rows = packed->list;
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      Activity a = want[i].second;
      SCOPED_TRACE(a.Name);
      const ActivitySummary& s = (*sums)[i];
      EXPECT_EQ(s.file, want[i].first);
      EXPECT_EQ(s.heartRate, StateOf(a.Metrics.HeartRateData));
      EXPECT_EQ(s.elevation, StateOf(a.Metrics.ElevationData));
      // Only now may the series go: the states compared above are worked out from them, while the
      // summary's own activity has to equal one without them.
      a.Metrics.HeartRateData.reset();
      a.Metrics.ElevationData.reset();
      ASSERT_NE(s.activity, nullptr);
      EXPECT_EQ(*s.activity, a);
      // The list's row: what it draws, the file and the states.
      Activity drawn;
      // Filled field by field from a default activity, so whatever is not copied here, such as the
      // calories, must also be at its default in the list's row.
      drawn.ID = a.ID;
      drawn.Name = a.Name;
      drawn.Type = a.Type;
      // The list shows the local start, not `Date`. For activity(1) the file's 6:01, one hour east
      // of UTC, is 0:01 in its local zone, five hours west.
      drawn.Date = models::LocalStart(a);
      drawn.Duration = a.Duration;
      drawn.Distance = a.Distance;
      drawn.Metrics.AvgPace = a.Metrics.AvgPace;
      drawn.Metrics.AvgSpeed = a.Metrics.AvgSpeed;
      EXPECT_EQ(rows.Activity(i), drawn);
      EXPECT_EQ(rows.File(i), s.file);
      EXPECT_EQ(rows.HeartRate(i), s.heartRate);
      EXPECT_EQ(rows.Elevation(i), s.elevation);
    }
  }
  // The database is one of ours, of this schema.
  bool databaseIsOurs() {
    // The order of the conditions matters: the version may be asked only of a database that
    // opened. The file type is tested as well, with links followed.
    Database::Options o;
    auto db = Database::Open(tmp_ / "data", o);
    return db.has_value() && fs::is_regular_file(dbPath()) &&
           db->SchemaVersion() == Migrations().back().version;
  }
  // Full paths of the backups in the data directory. The dot after "pacedeck.db" in the prefix
  // keeps out the database itself and its "-wal" companion.
  std::vector<std::string> movedAside() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_ / "data")) {
      const std::string n = e.path().filename();
      if (n.starts_with("pacedeck.db.") && n.ends_with(".bak")) out.push_back(e.path());
    }
    return out;
  }

  testsupport::TempDir tmp_;
  ActivityStorage store_ = NewActivityStorage(tmp_ / "data");
  std::vector<std::string> warned_;
};

TEST_F(SummaryIndexTest, SummariesAreTheFilesWithoutSeriesAndTheDatabaseIsWritten) {
  fill(12);
  // Making the store and filling the directory create no database; the first read does.
  EXPECT_FALSE(fs::exists(dbPath()));
  expectMatchesFiles();
  EXPECT_TRUE(databaseIsOurs());
  expectMatchesFiles();  // now from the rows
}

TEST_F(SummaryIndexTest, AStoreOfSeveralBlocksIsReadWhole) {
  // A first build reads the files a block at a time.
  for (int i = 0; i < 2500; ++i) write(fmt::format("2023-b-{:04d}.json", i), activity(i));
  expectMatchesFiles();
  setTime(dir(), kPast);
  // Needed after the directory's time was changed: this read records the new stamp, and the quick
  // read below can then skip the files.
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  auto quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_FALSE(quick->everyFileChecked);
  EXPECT_EQ(idsOf(quick->list), idsTheFilesSay());
}

TEST_F(SummaryIndexTest, FilesChangedBehindTheRowsAreSeen) {
  struct Case {
    const char* what;
    std::function<void(SummaryIndexTest&)> change;
  } cases[] = {
      {"edited",
       [](SummaryIndexTest& t) {
         Activity a = activity(2);
         a.Name = "Edited by hand";
         t.write("2024-a-002.json", a);
       }},
      {"edited in place, same size, new time",
       [](SummaryIndexTest& t) {
         Activity a = activity(2);
         // "Run X" is as long as "Run 2", so the size stays the same and the modification time is
         // what differs.
         a.Name = "Run X";
         t.write("2024-a-002.json", a, {1600000500, 0});
       }},
      // Size, modification time and inode as before: only the change time tells.
      {"edited in place, time put back",
       [](SummaryIndexTest& t) {
         const std::string path = t.dir() + "/2024-a-002.json";
         std::string text = slurp(path);
         text.replace(text.find("Run 2"), 5, "Jog 2");
         {
           // Opening for both reading and writing does not truncate, so the text goes over the old
           // bytes in the same inode. The replacement has the same length, so no tail of the old
           // text remains.
           std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
           f << text;
         }
         setTime(path, kPast);
       }},
      {"removed", [](SummaryIndexTest& t) { fs::remove(t.dir() + "/2024-a-001.json"); }},
      {"added", [](SummaryIndexTest& t) { t.write("2025-new.json", activity(40)); }},
      {"renamed",
       [](SummaryIndexTest& t) {
         // Size, modification time and inode all travel with the file; only the name differs from
         // the row.
         fs::rename(t.dir() + "/2024-a-003.json", t.dir() + "/0000-first.json");
       }},
      {"repaired", [](SummaryIndexTest& t) { t.write("broken.json", activity(41)); }},
      {"broken",
       [](SummaryIndexTest& t) {
         std::ofstream(t.dir() + "/2024-a-000.json", std::ios::trunc) << "[]";
       }},
      {"replaced by a link",
       [](SummaryIndexTest& t) {
         const std::string path = t.dir() + "/2024-a-004.json";
         // The activity stays readable through the link, so only the file's type can take it off
         // the list: four of the five remain.
         fs::rename(path, t.tmp_ / "elsewhere.json");
         fs::create_symlink(t.tmp_ / "elsewhere.json", path);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from an empty store, and the load after filling matters: without rows from
    // before the change, there would be nothing out of date to catch.
    fs::remove_all(tmp_ / "data");
    reset();
    fill(5);
    ASSERT_TRUE(store_.LoadSummaries().has_value());
    c.change(*this);
    expectMatchesFiles();
    expectMatchesFiles();  // and the rows written after the change agree too
  }
}

// Whatever is in the database's place, the list comes from the files; a file that is not a
// database of ours is moved aside, never overwritten, and a special file is left alone.
TEST_F(SummaryIndexTest, ABadDatabaseIsRebuiltOrBypassedNeverBelieved) {
  // What should become of the file at the database's path: used or made anew in place with no
  // backup, renamed to a .bak file with a new database made, or not touched at all.
  enum After { Rebuilt, MovedAside, LeftAlone };
  struct Case {
    const char* what;
    std::function<void(SummaryIndexTest&)> spoil;
    After after;
  } cases[] = {
      {"missing", [](SummaryIndexTest& t) { fs::remove(t.dbPath()); }, Rebuilt},
      {"empty", [](SummaryIndexTest& t) { std::ofstream(t.dbPath(), std::ios::trunc); }, Rebuilt},
      {"truncated",
       [](SummaryIndexTest& t) {
         // Half the file plus 100 bytes leaves the header whole but ends in the middle of a page:
         // 32768 bytes would become 16484.
         fs::resize_file(t.dbPath(), fs::file_size(t.dbPath()) / 2 + 100);
       },
       MovedAside},
      {"pages overwritten",
       [](SummaryIndexTest& t) {
         std::fstream f(t.dbPath(), std::ios::in | std::ios::out | std::ios::binary);
         // Starts past the first 4096 bytes, so the file still begins like a database and the
         // damage shows only further in.
         for (std::streamoff at = 4096; at < static_cast<std::streamoff>(fs::file_size(t.dbPath()));
              at += 4096) {
           f.seekp(at);
           f << std::string(64, '\x5a');
         }
       },
       MovedAside},
      {"not a database",
       [](SummaryIndexTest& t) {
         fs::remove(t.dbPath());
         std::ofstream(t.dbPath()) << std::string(5000, 'x');
       },
       MovedAside},
      {"another program's",
       [](SummaryIndexTest& t) {
         fs::remove(t.dbPath());
         plant(t.dbPath(), "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine');");
       },
       MovedAside},
      {"rows altered by hand",
       [](SummaryIndexTest& t) { plant(t.dbPath(), "UPDATE activity_files SET list_row = x'00'"); },
       Rebuilt},
      {"a newer schema",
       [](SummaryIndexTest& t) { plant(t.dbPath(), "PRAGMA user_version = 999"); }, MovedAside},
      {"a directory",
       [](SummaryIndexTest& t) {
         fs::remove(t.dbPath());
         fs::create_directory(t.dbPath());
       },
       LeftAlone},
      {"a link",
       [](SummaryIndexTest& t) {
         fs::rename(t.dbPath(), t.tmp_ / "target.db");
         fs::create_symlink(t.tmp_ / "target.db", t.dbPath());
       },
       LeftAlone},
      {"a pipe",
       [](SummaryIndexTest& t) {
         fs::remove(t.dbPath());
         // Opening a pipe that has no other end can block, so the store has to look at the file's
         // type before it opens anything.
         ASSERT_EQ(::mkfifo(t.dbPath().c_str(), 0600), 0);
       },
       LeftAlone},
      {"a pipe as its log",
       [](SummaryIndexTest& t) {
         fs::remove(t.dbPath() + "-wal");
         // The "-wal" name is where SQLite keeps its write-ahead log. The database itself stays a
         // regular file here, and still it must be bypassed.
         ASSERT_EQ(::mkfifo((t.dbPath() + "-wal").c_str(), 0600), 0);
       },
       LeftAlone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the whole temporary directory, not just the data, because the link case leaves its
    // target outside the data directory.
    for (const auto& e : fs::directory_iterator(tmp_.path())) fs::remove_all(e.path());
    reset();
    fill(6);
    ASSERT_TRUE(store_.LoadSummaries().has_value());
    ASSERT_TRUE(fs::is_regular_file(dbPath()));
    // Something the files no longer say, so that a believed database would show.
    write("2024-a-004.json", activity(30));
    setTime(dir(), kPast);
    reset();  // as between two runs: no connection kept
    c.spoil(*this);
    // Taken after the spoiling and without following links, so that a link replaced by a regular
    // file would be noticed.
    const auto before = fs::symlink_status(dbPath()).type();
    // The bytes the backup must still hold. Only a regular file is read, as reading the pipe would
    // hang the test.
    const std::string bytes = fs::is_regular_file(dbPath()) ? slurp(dbPath()) : "";
    // The first warning is examined below, so it has to come from the read that follows and not
    // from the setup.
    warned_.clear();
    auto quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(idsOf(quick->list), idsTheFilesSay());
    expectMatchesFiles();
    const auto aside = movedAside();
    switch (c.after) {
      case Rebuilt:
        EXPECT_TRUE(databaseIsOurs());
        EXPECT_TRUE(aside.empty());
        break;
      case MovedAside:
        EXPECT_TRUE(databaseIsOurs());
        ASSERT_EQ(aside.size(), 1u);
        // The backup must hold the very bytes found, so nothing may be written to the file before
        // it is moved.
        EXPECT_EQ(slurp(aside[0]), bytes);
        ASSERT_FALSE(warned_.empty());
        EXPECT_NE(warned_[0].find("moved aside as " + aside[0]), std::string::npos) << warned_[0];
        break;
      case LeftAlone:
        EXPECT_EQ(fs::symlink_status(dbPath()).type(), before);
        EXPECT_TRUE(aside.empty());
        ASSERT_FALSE(warned_.empty());
        EXPECT_NE(warned_[0].find("left alone"), std::string::npos) << warned_[0];
        break;
    }
    // A save still succeeds, whatever the database.
    Activity later = activity(50);
    ASSERT_TRUE(store_.Save(later));
    expectMatchesFiles();
  }
}

TEST_F(SummaryIndexTest, ALinkedDatabaseIsNeverWrittenThrough) {
  fill(3);
  const std::string target = tmp_.Write("elsewhere.db", "someone else's file");
  // The target is not a database, so a store that followed the link would either fail on it or
  // change it; reads and the save are both tried.
  fs::create_symlink(target, dbPath());
  expectMatchesFiles();
  ASSERT_TRUE(store_.Save(activity(9)));
  EXPECT_EQ(slurp(target), "someone else's file");
  EXPECT_TRUE(fs::is_symlink(dbPath()));
}

TEST_F(SummaryIndexTest, ADatabaseLockedByAnotherConnectionIsWaitedForBrieflyThenBypassed) {
  fill(4);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  // Drops this store's own connection, which could otherwise keep the other one from taking the
  // file exclusively.
  reset();
  // Another holder that keeps the file to itself, readers included.
  sqlite3* other = nullptr;
  ASSERT_EQ(::sqlite3_open(dbPath().c_str(), &other), SQLITE_OK);
  // The deletion is not committed. It makes the other connection a writer holding changes, and the
  // rollback later brings the rows back.
  ASSERT_EQ(::sqlite3_exec(other,
                           "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                           "DELETE FROM activity_files;",
                           nullptr, nullptr, nullptr),
            SQLITE_OK);
  write("2025-added.json", activity(20));
  ASSERT_TRUE(store_.Save(activity(21)));  // the file is saved; its row waits
  expectMatchesFiles();
  ASSERT_EQ(::sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  ::sqlite3_close(other);
  // Nothing was lost meanwhile: the rows catch up with the files.
  auto quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  // Two files arrived while the rows could not be written, so the directory's stamp no longer
  // matches and the quick read has to check every file.
  EXPECT_TRUE(quick->everyFileChecked);
  EXPECT_EQ(idsOf(quick->list), idsTheFilesSay());
  expectMatchesFiles();
}

TEST_F(SummaryIndexTest, AReadOnlyDatabaseStillGivesTheFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  fill(3);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  fs::permissions(dbPath(), fs::perms::owner_read);
  // Without write permission on the data directory, SQLite cannot create its companion files there
  // either. The activities directory below it keeps its own permissions, so a file can still be
  // added.
  fs::permissions(tmp_ / "data", fs::perms::owner_read | fs::perms::owner_exec);
  write("2025-added.json", activity(20));
  expectMatchesFiles();
  // The directory gets its permissions back first, then the database; the last comparison shows
  // the store works again, and the temporary directory can be removed.
  fs::permissions(tmp_ / "data", fs::perms::owner_all);
  fs::permissions(dbPath(), fs::perms::owner_read | fs::perms::owner_write);
  expectMatchesFiles();
}

TEST_F(SummaryIndexTest, DirectoryOnlyTrustsTheRowsUntilTheDirectoryChanges) {
  fill(4);
  setTime(dir(), kPast);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  // Counts matches instead of stopping at the first, so an edited activity listed twice, as old
  // and new, would show as 2.
  const auto named = [](const ActivityStorage::Summaries& s, const std::string& name) {
    int n = 0;
    for (size_t i = 0; i < s.list.size(); ++i) n += s.list.Name(i) == name ? 1 : 0;
    return n;
  };
  auto quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_FALSE(quick->everyFileChecked);
  EXPECT_EQ(quick->list.size(), 4u);

  // An edit in place does not touch the directory: only the check of every file sees it.
  Activity edited = activity(1);
  edited.Name = "Edited in place";
  write("2024-a-001.json", edited, {1600000900, 0});
  // Puts the directory's stamp at exactly what the rows recorded, so the quick read has no reason
  // to look at the files.
  setTime(dir(), kPast);
  quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(named(*quick, "Edited in place"), 0);
  auto full = store_.ReadSummaries(SummaryCheck::EveryFile);
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->everyFileChecked);
  EXPECT_TRUE(full->changed);
  EXPECT_EQ(named(*full, "Edited in place"), 1);
  full = store_.ReadSummaries(SummaryCheck::EveryFile);
  EXPECT_FALSE(full->changed);
  // A check that wants a list only when something changed gets none now...
  auto check = store_.ReadSummaries(SummaryCheck::EveryFile, /*listWhenUnchanged=*/false);
  ASSERT_TRUE(check.has_value());
  EXPECT_FALSE(check->changed);
  EXPECT_TRUE(check->list.empty());
  // ...and the whole list after an edit.
  edited.Name = "Edited again";
  write("2024-a-001.json", edited, {1600000950, 0});
  check = store_.ReadSummaries(SummaryCheck::EveryFile, /*listWhenUnchanged=*/false);
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->changed);
  EXPECT_EQ(check->list.size(), 4u);
  EXPECT_EQ(named(*check, "Edited again"), 1);

  // A file added changes the directory: the quick read checks every file by itself.
  write("2025-added.json", activity(50));
  quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_TRUE(quick->everyFileChecked);
  EXPECT_EQ(quick->list.size(), 5u);
}

TEST_F(SummaryIndexTest, AFileChangedJustNowIsReadAgainNextTime) {
  // Changed within the clock tick the row is written in, a file could change again unseen by
  // its time stamps: it is not trusted until later.
  store_.SetClock({});
  // The fixture's clock runs an hour ahead and would make even this file look old, so the test
  // uses an empty clock function instead.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::string path = write("2024-a-000.json", activity(0), now);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  std::string text = slurp(path);
  text.replace(text.find("Run 0"), 5, "Jog 0");
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f << text;
  }
  // Size, inode and modification time are again what the first load saw, so a row trusted on those
  // alone would still say "Run 0".
  setTime(path, now);
  auto sums = store_.LoadSummaries();
  ASSERT_TRUE(sums.has_value());
  ASSERT_EQ(sums->size(), 1u);
  EXPECT_EQ(sums->front().activity->Name, "Jog 0");
}

TEST_F(SummaryIndexTest, ASaveKeepsTheRowsRightWithoutACheckOfTheFiles) {
  fill(3);
  setTime(dir(), kPast);  // the rows then trust the directory's stamp
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  ASSERT_TRUE(store_.Save(activity(7)));
  Activity resaved = activity(8);
  ASSERT_TRUE(store_.Save(resaved));
  // Changes the distance from 5008.5, so a row left over from the first save can be told from the
  // current one.
  resaved.Distance = 42195;
  ASSERT_TRUE(store_.Save(resaved));  // the same file again

  auto quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_FALSE(quick->everyFileChecked);  // the rows still describe the files
  EXPECT_EQ(idsOf(quick->list), idsTheFilesSay());
  bool seen = false;
  for (size_t i = 0; i < quick->list.size(); ++i) {
    if (quick->list.ID(i) == resaved.ID) seen = quick->list.Activity(i).Distance == 42195;
  }
  EXPECT_TRUE(seen);
  auto check = store_.ReadSummaries(SummaryCheck::EveryFile, /*listWhenUnchanged=*/false);
  ASSERT_TRUE(check.has_value());
  EXPECT_FALSE(check->changed);
  expectMatchesFiles();

  // A file added by hand between two saves: the second save's row cannot vouch for the
  // directory, and the quick read checks every file.
  write("2024-by-hand.json", activity(60));
  ASSERT_TRUE(store_.Save(activity(9)));
  quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_TRUE(quick->everyFileChecked);
  EXPECT_EQ(idsOf(quick->list), idsTheFilesSay());
}

// The rename is the save; the database's step after it may fail (killed, locked, full), and
// the next start must still list what the files hold.
TEST_F(SummaryIndexTest, ASaveWhoseRowIsLostIsListedAtTheNextStart) {
  fill(3);
  setTime(dir(), kPast);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  // The row's step fails: the table is gone for the save.
  plant(dbPath(), "ALTER TABLE activity_files RENAME TO held_back");
  Activity a = activity(1);
  a.Name = "Run 1";  // the same file, new content
  a.Distance = 1;
  ASSERT_TRUE(store_.Save(a));
  ASSERT_TRUE(store_.Save(activity(11)));
  plant(dbPath(), "ALTER TABLE held_back RENAME TO activity_files");
  auto quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_TRUE(quick->everyFileChecked);
  EXPECT_EQ(idsOf(quick->list), idsTheFilesSay());
  expectMatchesFiles();
}

TEST_F(SummaryIndexTest, TwoProcessesSavingAtOnceLoseNothing) {
  fill(2);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  constexpr int kEach = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child makes its own store, as an SQLite connection must not be carried across a fork.
      // It leaves through _exit, which runs no destructors, so a child does not remove the
      // temporary directory its parent still uses.
      ActivityStorage own = NewActivityStorage(tmp_ / "data");
      bool ok = true;
      // The numbers do not overlap: the first child saves 100 to 139 and the second 140 to 179.
      // With the two files from before, 82 activities must be listed; a save lost to the other
      // process would leave fewer.
      for (int i = 0; i < kEach; ++i)
        ok = own.Save(activity(100 + p * kEach + i)).has_value() && ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(quick->list.size(), 2u + 2 * kEach);
  EXPECT_EQ(idsOf(quick->list), idsTheFilesSay());
  expectMatchesFiles();
}

TEST_F(SummaryIndexTest, TheOldIndexAndItsTemporariesGoAtTheFirstCheck) {
  fill(2);
  for (const char* name : {"activities.index", "activities.index.journal",
                           "activities.index.tmp-4242-0", "activities.index.tmp-77-3"}) {
    tmp_.Write(std::string("data/") + name, "left by an older version");
  }
  // Its name fits the pattern of the temporaries, but it is a directory, so it has to be still
  // there at the end.
  fs::create_directory(tmp_ / "data/activities.index.tmp-1-1");  // not ours to remove
  expectMatchesFiles();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp_ / "data")) {
    const std::string n = e.path().filename();
    // The database and its companion files are left out of the comparison, since which of them
    // exist depends on SQLite.
    if (!n.starts_with("pacedeck.db")) left.push_back(n);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"activities", "activities.index.tmp-1-1"}));
}

TEST_F(SummaryIndexTest, AGoneFileLeavesItsSummaryInTheDatabase) {
  fill(3);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  fs::remove(dir() + "/2024-a-001.json");
  // Answered from the row alone. No read of the list comes between the removal and this call, as
  // that would bring the rows in line with the files.
  auto gone = store_.IndexedSummary("2024-a-001.json");
  ASSERT_TRUE(gone.has_value());
  Activity want = activity(1);
  want.Metrics.HeartRateData.reset();
  want.Metrics.ElevationData.reset();
  EXPECT_EQ(*gone, want);
  EXPECT_FALSE(store_.IndexedSummary("2024-a-009.json").has_value());
  // The file is in the directory but did not decode, so there is no summary to give.
  EXPECT_FALSE(store_.IndexedSummary("broken.json").has_value());
  // Pasted into a query, the quotes would make the condition true for each row; the name has to be
  // compared as plain text.
  EXPECT_FALSE(store_.IndexedSummary("x' OR '1'='1").has_value());
}

TEST_F(SummaryIndexTest, LoadFileTakesOnlyANameInTheDirectory) {
  write("2024-a-000.json", activity(0));
  EXPECT_TRUE(store_.LoadFile("2024-a-000.json").has_value());
  // Names that are empty, mean a directory or lead through another one, and last a proper name
  // with no file behind it.
  for (const char* bad : {"", ".", "..", "../pacedeck.db", "sub/x.json", "missing.json"}) {
    EXPECT_FALSE(store_.LoadFile(bad).has_value()) << bad;
  }
}

TEST_F(SummaryIndexTest, MissingDirectoryFails) {
  // The directory existed when the store was made. Its loss must be reported as an error with the
  // path, not as an empty list, which would look like a store without activities.
  fs::remove_all(dir());
  auto sums = store_.LoadSummaries();
  ASSERT_FALSE(sums.has_value());
  EXPECT_EQ(sums.error().Text(), "open " + dir() + ": no such file or directory");
}

}  // namespace
}  // namespace pacedeck::storage
