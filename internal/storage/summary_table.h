#pragma once
// The summaries of the activity files in pacedeck.db (table activity_files): one row per file
// with what says it is still the file that was read, and the activity without its series.
// The rows are derived: the check of the files (summary_index.cpp) keeps them right.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/activity/activity.h"
#include "internal/storage/database.h"
#include "internal/storage/summary_list.h"
#include "tether/errors/errors.h"

namespace pacedeck::storage {

// A file's size, modification and change times (nanoseconds) and inode. A change time of -1
// stands for one too recent to trust: it matches no file, which is then read again.
struct FileStamp {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

// The activities directory's inode and modification time: every save (a rename), addition or
// removal changes it; an edit in place does not.
struct DirStamp {
  uint64_t inode = 0;
  int64_t mtimeNs = 0;
  bool operator==(const DirStamp&) const = default;
};

struct SummaryRow {
  std::string file;  // its name in the activities directory
  FileStamp stamp;
  bool readable = false;  // false: the file does not decode, and is not listed
  models::Activity
      activity;  // summary_table::SummaryOf the file's; the states stand for the series
  SeriesState heartRate = SeriesState::NotFetched;
  SeriesState elevation = SeriesState::NotFetched;
  bool operator==(const SummaryRow&) const = default;
};

namespace summary_table {

// One row as a query gives it; valid during the callback only.
class RowView {
 public:
  RowView(const Statement& s, int listCol) : s_(s), listCol_(listCol) {}
  std::string_view file() const;
  FileStamp stamp() const;
  bool readable() const;
  // What the list draws, added to it (readable rows only); false when the row's packed copy
  // does not decode, and nothing is added.
  bool AddTo(SummaryList& list) const;
  SummaryRow Row() const;

 private:
  const Statement& s_;
  int listCol_;
};

// What the table keeps of `a`: every field it has a column for, nothing else (no series).
models::Activity SummaryOf(const models::Activity& a);

tether::Status Upsert(Database& db, const SummaryRow& row);
tether::Status Remove(Database& db, std::string_view file);
tether::Result<size_t> Count(Database& db);
tether::Result<std::optional<SummaryRow>> Find(Database& db, std::string_view file);
// What a query reads of each row: everything, or the file's columns and what the list draws
// (RowView::Row then leaves the activity empty).
enum class Columns { All, List };
// Every row in file name order (byte order); `each` returns false to stop.
tether::Status ForEach(Database& db, Columns columns,
                       const std::function<bool(const RowView&)>& each);

// The directory as the rows describe it; nothing before the first check.
tether::Result<std::optional<DirStamp>> Directory(Database& db);
tether::Status SetDirectory(Database& db, const DirStamp& dir);

}  // namespace summary_table
}  // namespace pacedeck::storage
