#pragma once
// The summary index beside the activity files: one compact file holding, for every activity
// file, its name, size, modification time and inode and the activity without its series. It is
// derived: the files stay the store, and an index that is missing, damaged, from another
// version or out of date is rebuilt from them (or, where it cannot be written, bypassed).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/activity/activity.h"
#include "tether/errors/errors.h"

namespace pacedeck::storage {

// What a file holds of one series, known without reading the series itself.
enum class SeriesState : uint8_t {
  NotFetched,  // null in the file
  Empty,       // fetched: the channel does not exist
  Present,
};

// How far ReadSummaries checks the index against the files.
enum class SummaryCheck {
  EveryFile,      // the name, size, time stamp and inode of every file
  DirectoryOnly,  // the directory's time stamp; files edited in place are not noticed
};

struct ActivitySummary {
  // The stored activity with both series left null (NotFetched), whatever the file holds.
  std::shared_ptr<const models::Activity> activity;
  std::string file;  // its name inside the activities directory
  SeriesState heartRate = SeriesState::NotFetched;
  SeriesState elevation = SeriesState::NotFetched;
};

// The index's name inside the data directory.
inline constexpr std::string_view kIndexFileName = "activities.index";

namespace index_detail {

// One file as the index knows it.
struct Entry {
  std::string name;
  int64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  uint64_t inode = 0;
  // Null: the file did not decode, and is skipped as LoadAll skips it. Series always null.
  std::shared_ptr<models::Activity> activity;
  SeriesState heartRate = SeriesState::NotFetched;
  SeriesState elevation = SeriesState::NotFetched;
};

// The directory's own identity and time stamp: a file added, removed or renamed (every save
// renames) changes it; an edit in place does not.
struct DirStamp {
  uint64_t inode = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  bool operator==(const DirStamp&) const = default;
};

struct Index {
  DirStamp dir;
  std::vector<Entry> entries;  // in name order
};

// The index file's bytes. A file (or the directory) changed too recently to be told apart
// from a later change in the same clock tick is written as unknown, so that the next read
// looks at it again.
std::string Encode(const Index& index, int64_t nowSec);
// An index file's bytes read back; fails on anything but an intact index of this version.
// Without `activities` only the files' names and stamps are read (the entries' activities are
// left null), which is all a check for changes needs.
tether::Result<Index> Decode(std::string_view bytes, bool activities = true);

}  // namespace index_detail

}  // namespace pacedeck::storage
