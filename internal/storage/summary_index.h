#pragma once
// The list of activities drawn from the summaries in pacedeck.db (see summary_table.h), checked
// against the files: only the files the rows do not describe as they are now are read, and
// the rows are then brought up to date. Where the database cannot be had, the files are read
// and the result is the same.

#include <memory>
#include <string>

#include "internal/activity/activity.h"
#include "internal/storage/summary_list.h"

namespace pacedeck::storage {

// How far ReadSummaries checks the rows against the files.
enum class SummaryCheck {
  EveryFile,      // the name, size, times and inode of every file
  DirectoryOnly,  // the directory's time stamp; files edited in place are not noticed
};

// One activity as the summaries hold it: all but its series.
struct ActivitySummary {
  // The stored activity as the summaries keep it (summary_table::SummaryOf): no series, whose
  // states stand for them.
  std::shared_ptr<const models::Activity> activity;
  std::string file;  // its name inside the activities directory
  SeriesState heartRate = SeriesState::NotFetched;
  SeriesState elevation = SeriesState::NotFetched;
};

}  // namespace pacedeck::storage
