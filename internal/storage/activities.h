#pragma once
// The on-disk store of activities: one JSON file per activity under <storage>/activities, and
// the lock file <storage>/sync.lock that marks a synchronisation in progress.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/activity/activity.h"
#include "internal/storage/summary_index.h"
#include "tether/errors/errors.h"

namespace pacedeck::storage {

// Source of the random part of temporary file names; tests replace it.
using RandomFunc = std::function<uint32_t()>;
// Where the store reports a file it refused to read (a link, a pipe, an oversized file).
using WarnFunc = std::function<void(const std::string&)>;

// Stateless apart from the file system, so any thread may call it.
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
  // Every readable activity file, newest first; unreadable files and temporary ones
  // ("tmp-*.json") are skipped. A large
  // directory is read on a few threads, never more than the hardware runs at once.
  tether::Result<std::vector<models::Activity>> LoadAll() const;
  // The same on at most `threads` threads whatever the directory's size (1: the calling thread
  // alone; 0: as LoadAll() chooses); the result does not depend on the number.
  tether::Result<std::vector<models::Activity>> LoadAll(unsigned threads) const;
  // The activities LoadAll gives, in its order, without their series, drawn from the summary
  // index (<dataDir>/activities.index). Only the files the index does not describe as they
  // are now (added, changed, or an index missing, damaged or of another version) are read, and
  // the index is then written again; where it cannot be written the result is the same.
  tether::Result<std::vector<ActivitySummary>> LoadSummaries() const;
  struct Summaries {
    SummaryList list;               // what the list of activities draws, newest first
    bool everyFileChecked = false;  // false: only the directory's time stamp was compared
    bool changed = false;           // the files said something the index did not
  };
  // LoadSummaries with the check chosen, packed for the list: DirectoryOnly answers from the
  // index (and the saves' journal) alone while the directory's time stamp is the one they
  // recorded, which spares listing and examining every
  // file; a caller then checks every file later to notice edits made in place. Without
  // `listWhenUnchanged` an EveryFile check that finds nothing changed returns an empty list.
  tether::Result<Summaries> ReadSummaries(SummaryCheck check,
                                          bool listWhenUnchanged = true) const;
  // Reads and decodes the file `name` of the activities directory (as a summary names it).
  tether::Result<models::Activity> LoadFile(std::string_view name) const;
  // The summary the index holds of the file `name` (no series): what is left to show of an
  // activity whose file can no longer be read.
  tether::Result<models::Activity> IndexedSummary(std::string_view name) const;

  // Called on the thread that calls LoadAll, once per refused file; set before the store is
  // shared.
  void SetWarn(WarnFunc warn) { warn_ = std::move(warn); }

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

  std::string dataDir_;
  std::string lockPath_;
  RandomFunc random_;
  WarnFunc warn_;
  // The lock while this store (or a copy of it) holds it; given back when the last copy goes.
  struct LockState;
  std::shared_ptr<LockState> lock_;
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

// Reads and decodes one activity file.
tether::Result<models::Activity> loadActivity(const std::string& path);

}  // namespace pacedeck::storage
