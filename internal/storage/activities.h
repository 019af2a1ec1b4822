#pragma once
// The on-disk store of activities: one JSON file per activity under <storage>/activities, and
// the lock file <storage>/sync.lock that marks a synchronisation in progress.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/activity/activity.h"
#include "internal/storage/database.h"
#include "internal/storage/summary_index.h"
#include "internal/storage/summary_table.h"
#include "tether/errors/errors.h"

namespace pacedeck::storage {

// Source of the random part of temporary file names; tests replace it.
using RandomFunc = std::function<uint32_t()>;
// Where the store reports a file it refused to read (a link, a pipe, an oversized file).
using WarnFunc = std::function<void(const std::string&)>;

// Stateless apart from the file system and the database connections its copies share (each
// used by one thread at a time), so any thread may call it.
class ActivityStorage {
 public:
  // Takes the synchronisation lock: "sync already in progress" when it is held. The lock file
  // names its holder's process, which keeps it locked while it runs; a lock whose holder has
  // ended is taken over. A lock file that names no holder (empty, unreadable, not a plain file)
  // counts as held, and the error says which file to delete once no sync runs.
  tether::Status AcquireLock() const;
  // Gives the lock back (its file is removed); succeeds when it was not held. A lock that
  // another store or process holds is left to it.
  tether::Status ReleaseLock() const;
  // Writes one activity atomically. The file is named by start date and name; when that name
  // already holds a different activity (another ID), this one is stored beside it with its ID
  // added instead of replacing it. A series that is null in `activity` (not fetched) keeps
  // what the stored copy holds.
  tether::Status Save(const models::Activity& activity) const;
  // The stored copy of `activity` (the file Save would write, holding the same ID), if any.
  std::optional<models::Activity> Stored(const models::Activity& activity) const;
  // Removes the temporary files ("tmp-<digits>.json") that a killed save left behind: those no
  // save holds open any more and that are older than a few seconds. The number removed.
  tether::Result<size_t> RemoveStaleTemporaries() const;
  // Every readable activity file's activity, newest first, without its series, drawn from the
  // summaries in <dataDir>/pacedeck.db. Only the files the rows do not describe as they are
  // now (added, changed, or a database missing, damaged or not ours) are read, and the rows
  // then brought up to date; where the database cannot be had the result is the same.
  // Temporary files ("tmp-*.json"), links and other special files are skipped, each of the
  // latter with a warning.
  tether::Result<std::vector<ActivitySummary>> LoadSummaries() const;
  struct Summaries {
    SummaryList list;               // what the list of activities draws, newest first
    bool everyFileChecked = false;  // false: only the directory's time stamp was compared
    bool changed = false;           // the files said something the index did not
  };
  // LoadSummaries with the check chosen, packed for the list: DirectoryOnly answers from the
  // rows alone while the directory's time stamp is the one they recorded, which spares listing
  // and examining every file; a caller then checks every file later to notice edits made in
  // place. Without
  // `listWhenUnchanged` an EveryFile check that finds nothing changed returns an empty list.
  tether::Result<Summaries> ReadSummaries(SummaryCheck check, bool listWhenUnchanged = true) const;
  // Reads and decodes the file `name` of the activities directory (as a summary names it).
  tether::Result<models::Activity> LoadFile(std::string_view name) const;
  // The summary the database holds of the file `name` (no series): what is left to show of an
  // activity whose file can no longer be read.
  tether::Result<models::Activity> IndexedSummary(std::string_view name) const;

  // Called on the thread that reads the summaries, once per refused file or database; set
  // before the store is shared.
  void SetWarn(WarnFunc warn) { warn_ = std::move(warn); }
  // Seconds since the epoch, for the trust in recent time stamps; tests replace it.
  void SetClock(std::function<int64_t()> now) { clock_ = std::move(now); }
  // How long a database statement waits for another process's write (2 s unless set).
  void SetDatabaseTimeout(int milliseconds) { busyTimeoutMs_ = milliseconds; }
  int64_t nowSeconds() const;
  // Connections to pacedeck.db kept between steps by a store and its copies: a sync's saves
  // then share one instead of each opening the file anew.
  struct DatabasePool {
    std::mutex mu;
    std::vector<Database> idle;
  };
  struct DatabaseReturn {
    std::shared_ptr<DatabasePool> pool;
    void operator()(Database* db) const;
  };
  using DatabaseHandle = std::unique_ptr<Database, DatabaseReturn>;
  // A connection to pacedeck.db for the calling thread alone until the handle goes, if one
  // can be had; `warn` reports a file moved aside or refused.
  DatabaseHandle openDatabase(bool warn) const;

  const std::string& dataDir() const { return dataDir_; }
  const std::string& lockPath() const { return lockPath_; }

 private:
  friend ActivityStorage NewActivityStorage(std::string dataDir, RandomFunc random);
  ActivityStorage(std::string dataDir, RandomFunc random);
  std::string activitiesDir() const;
  struct Target {
    std::string path;
    std::optional<models::Activity> stored;  // what that file holds for the same ID
  };
  // The file `activity` is written to (see Save), with its stored copy.
  Target target(const models::Activity& activity) const;
  std::optional<DirStamp> dirStamp() const;
  // The row of the file `name` that a save has just put in place, in the database.
  void recordSave(const std::string& name, const models::Activity& written,
                  const DirStamp& before) const;

  std::string dataDir_;
  std::string lockPath_;
  RandomFunc random_;
  WarnFunc warn_;
  std::function<int64_t()> clock_;
  int busyTimeoutMs_ = 2000;
  // The lock while this store (or a copy of it) holds it; given back when the last copy goes.
  struct LockState;
  std::shared_ptr<LockState> lock_;
  std::shared_ptr<DatabasePool> pool_;
  // Why "activities" could not be made at creation: a later "no such file or directory" then
  // reports this cause instead (a read-only store, say).
  std::shared_ptr<const tether::Error> createError_;
};

// Creates <dataDir>/activities if missing (a failure shows up in later calls instead).
ActivityStorage NewActivityStorage(std::string dataDir, RandomFunc random = {});

// Replaces each of / \ : * ? " < > | and space, each control character (NUL, which no file
// name can hold, among them) and each byte that is not valid UTF-8 by "-"; never longer.
std::string sanitizeFilename(std::string_view name);

// "YYYY-MM-DD-<name><suffix>.json" for the start `date` in its own offset, `name` and `suffix`
// as given (already sanitised); the name, then the suffix, is shortened at a character boundary
// when the whole would exceed `max` bytes, so that an overlong name still gets stored.
std::string fileName(const tether::types::Time& date, std::string_view name,
                     std::string_view suffix, size_t max);

// True for the names of the temporary files of a save in progress ("tmp-<digits>.json").
bool isTemporaryName(std::string_view name);

// True for the names the store lists as activities: "*.json", but never a temporary
// "tmp-*.json" (ours or any other), which no activity file name can begin with.
bool isActivityFileName(std::string_view name);

// A warning when others than the owner may write the directory `dir`: they could then put a
// link where one of our files belongs. Empty when only the owner may (or `dir` is missing).
std::string sharedDirectoryWarning(const std::string& dir);

// Reads and decodes one activity file; a link or special file is refused. The one reading of
// a file, for the detail screen and for the summaries alike.
tether::Result<models::Activity> loadActivity(const std::string& path);
// The same for `name` in the open directory `dirfd`, reading into `buf`; `refused` gets the
// reason when the file could not be read at all (rather than not decoded).
tether::Result<models::Activity> loadActivityAt(int dirfd, const std::string& name,
                                                std::string& buf, std::string* refused = nullptr);

}  // namespace pacedeck::storage
