#pragma once
// The parts of the summary index that the store's save and the tests reach into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/activity/activity.h"
#include "internal/storage/summary_index.h"

namespace pacedeck::storage::index_detail {

// A file's size, modification time and inode: what says it is still the one the index read.
struct Stamp {
  int64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  uint64_t inode = 0;
  bool operator==(const Stamp&) const = default;
};

// The directory's own identity and time stamp: a file added, removed or renamed (every save
// renames) changes it; an edit in place does not.
struct DirStamp {
  uint64_t inode = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  bool operator==(const DirStamp&) const = default;
};

// One file as the index or its journal knows it; the views belong to whoever read it.
struct EntryView {
  std::string_view name;
  Stamp stamp;
  bool readable = false;     // false: the file did not decode, and is skipped as LoadAll does
  std::string_view summary;  // the EncodeSummary bytes of a readable file
};

// `a` as the index holds it: everything but the series, whose states stand for them.
void EncodeSummary(const models::Activity& a, std::string& out);
void EncodeSummary(const models::ActivityOutline& o, std::string& out);
bool DecodeSummary(std::string_view bytes, ActivitySummary& out);
// The row the list shows of a summary.
bool AddSummaryRow(std::string_view bytes, std::string_view file, SummaryList& list);

std::optional<DirStamp> DirStampOf(const std::string& dir);

// After a save has put `written` in place as `name`: the journal beside the index gets the
// file's new row and the directory's stamps from `before` the save touched it and after it, so the
// index stays right without being rewritten. Does nothing without an index (the next read
// builds it) or when it fails (the next read then sees the directory changed and checks every
// file).
void RecordSave(const std::string& dataDir, const std::string& activitiesDir,
                const std::string& name, const models::Activity& written,
                const std::optional<DirStamp>& before);

}  // namespace pacedeck::storage::index_detail
