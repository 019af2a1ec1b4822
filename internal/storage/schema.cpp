// Every table of pacedeck.db. A step is never changed once released: a new table or column is
// a new step at the end, with the next version. A step that adds a field to the summaries
// also sets activity_files.ctime_ns to -1, so that the next check of the files reads every file
// again and fills it in.

#include <array>

#include "internal/storage/database.h"

namespace pacedeck::storage {

namespace {

constexpr std::array kMigrations = {
    Migration{1, R"sql(
-- One row per file of the activities directory: what says it is still the file that was read
-- (size, modification and change time in nanoseconds, inode; ctime_ns -1 when it was too
-- recent to trust), whether it reads, and what the list draws of a readable one, packed: the
-- list reads every row at each start, and a narrow row of one value reads fastest.
CREATE TABLE activity_files (
  name TEXT PRIMARY KEY NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  readable INTEGER NOT NULL,
  list_row BLOB
) WITHOUT ROWID;
-- The activity of each readable file, without its series: for whole summaries and queries
-- over days and sports.
CREATE TABLE activity_summaries (
  name TEXT PRIMARY KEY NOT NULL,
  id TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  sport TEXT NOT NULL,
  start_unix INTEGER NOT NULL,
  start_nsec INTEGER NOT NULL,
  start_offset INTEGER NOT NULL,
  start_day TEXT NOT NULL,       -- YYYY-MM-DD of the local start
  duration_ns INTEGER NOT NULL,
  distance_m REAL NOT NULL,
  elevation_m REAL NOT NULL,
  calories INTEGER NOT NULL,
  avg_heart_rate INTEGER NOT NULL,
  max_heart_rate INTEGER NOT NULL,
  avg_pace REAL NOT NULL,
  avg_speed REAL NOT NULL,
  elevation_gain REAL NOT NULL,
  elevation_loss REAL NOT NULL,
  training_stress REAL NOT NULL,
  recovery_time INTEGER NOT NULL,
  intensity_factor REAL NOT NULL,
  heart_rate_series INTEGER NOT NULL, -- 0 not fetched, 1 fetched and absent, 2 present
  elevation_series INTEGER NOT NULL,
  local_unix INTEGER NOT NULL,   -- the local start, all zero when the file knows none
  local_nsec INTEGER NOT NULL,
  local_offset INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX activity_summaries_by_day ON activity_summaries (start_day, sport);
-- The activities directory as the rows describe it (inode, modification time in
-- nanoseconds, -1 when too recent to trust).
CREATE TABLE activities_dir (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  inode INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL
);
)sql"},
};

}  // namespace

std::span<const Migration> Migrations() { return kMigrations; }

}  // namespace pacedeck::storage
