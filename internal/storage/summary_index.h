#pragma once
// The summary index beside the activity files: one compact file holding, for every activity
// file, its name, size, modification time and inode and the activity without its series. It is
// derived: the files stay the store, and an index that is missing, damaged, from another
// version or out of date is rebuilt from them (or, where it cannot be written, bypassed).
// Beside it a journal of the rows each save changed, so that a save keeps the index right
// without rewriting it; the next full check folds the journal in.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/activity/activity.h"
#include "internal/storage/summary_list.h"
#include "tether/errors/errors.h"

namespace pacedeck::storage {

// How far ReadSummaries checks the index against the files.
enum class SummaryCheck {
  EveryFile,      // the name, size, time stamp and inode of every file
  DirectoryOnly,  // the directory's time stamp; files edited in place are not noticed
};

// One activity as the index holds it: all but its series.
struct ActivitySummary {
  // The stored activity with both series left null (NotFetched), whatever the file holds.
  std::shared_ptr<const models::Activity> activity;
  std::string file;  // its name inside the activities directory
  SeriesState heartRate = SeriesState::NotFetched;
  SeriesState elevation = SeriesState::NotFetched;
};

// The index's and the journal's names inside the data directory.
inline constexpr std::string_view kIndexFileName = "activities.index";
inline constexpr std::string_view kJournalFileName = "activities.index.journal";

namespace index_detail {

// The number of files an intact index of this version at `path` describes; fails for anything
// else.
tether::Result<size_t> Verify(const std::string& path);

}  // namespace index_detail

}  // namespace pacedeck::storage
