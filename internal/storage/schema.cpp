// Every table of pacedeck.db. A step is never changed once released: a new table or column is
// a new step at the end, with the next version. A step that adds a field to the summaries
// also sets ctime_ns to -1, so that the next check of the files reads every file again and
// fills it in.

#include <array>

#include "internal/storage/database.h"

namespace pacedeck::storage {

namespace {

constexpr std::array kMigrations = {
    Migration{1, R"sql(
-- One row per file of the activities directory: what says it is still the file that was read
-- (size, modification and change time in nanoseconds, inode; ctime_ns -1 when it was too
-- recent to trust), whether it reads, and for a readable file its activity without the series.
CREATE TABLE activity_files (
  name TEXT PRIMARY KEY NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  readable INTEGER NOT NULL,
  id TEXT,
  title TEXT,
  description TEXT,
  sport TEXT,
  start_unix INTEGER,
  start_nsec INTEGER,
  start_offset INTEGER,
  start_day TEXT,            -- YYYY-MM-DD in the start's own offset
  duration_ns INTEGER,
  distance_m REAL,
  elevation_m REAL,
  calories INTEGER,
  avg_heart_rate INTEGER,
  max_heart_rate INTEGER,
  avg_pace REAL,
  avg_speed REAL,
  elevation_gain REAL,
  elevation_loss REAL,
  training_stress REAL,
  recovery_time INTEGER,
  intensity_factor REAL,
  heart_rate_series INTEGER, -- 0 not fetched, 1 fetched and absent, 2 present
  elevation_series INTEGER,
  -- What the list draws of the columns above, packed: the list reads every row at each start,
  -- and one value a row reads several times faster than a dozen.
  list_row BLOB
) WITHOUT ROWID;
CREATE INDEX activity_files_by_day ON activity_files (start_day, sport);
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
