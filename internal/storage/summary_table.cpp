/*
 * Stores what is known of each activity file in two tables: activity_files has a row for every
 * file, activity_summaries one for each readable file. The array kColumns drives the SQL text, the
 * binding and the reading of the summary columns, so all three follow one order. Upsert writes
 * both tables and also packs the list's figures into the blob list_row. Find and ForEach step
 * through a query and wrap the current row in a RowView, which either unpacks that blob into a
 * SummaryList or rebuilds the whole SummaryRow from the columns.
 */
#include "internal/storage/summary_table.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace pacedeck::storage::summary_table {

using models::Activity;
using tether::Fail;
using tether::Result;
using tether::Status;

namespace {

// The activity's fields as the columns of activity_summaries. A new field is one line here and
// a migration that adds its column (schema.cpp).
struct Column {
  std::string_view name;
  // The int is an SQL parameter number here, counted from 1, but a result column index in read,
  // counted from 0. The two differ for the same column, so each caller computes its own.
  void (*bind)(Statement&, int, const SummaryRow&);
  void (*read)(const Statement&, int, SummaryRow&);
};

#define PACEDECK_TEXT(column, member)                                                            \
  Column {                                                                                       \
    column,                                                                                      \
        [](Statement& s, int i, const SummaryRow& r) { s.Bind(i, std::string_view(r.member)); }, \
        [](const Statement& s, int i, SummaryRow& r) { r.member = s.Text(i); }                   \
  }
// The braces in int64_t{...} refuse a narrowing conversion, so a member that might not fit the
// column fails to compile. The way back is a plain assignment to the member's own type.
#define PACEDECK_INT(column, member)                                                        \
  Column {                                                                                  \
    column, [](Statement& s, int i, const SummaryRow& r) { s.Bind(i, int64_t{r.member}); }, \
        [](const Statement& s, int i, SummaryRow& r) { r.member = s.Int(i); }               \
  }
#define PACEDECK_REAL(column, member)                                                      \
  Column {                                                                                 \
    column, [](Statement& s, int i, const SummaryRow& r) { s.Bind(i, double{r.member}); }, \
        [](const Statement& s, int i, SummaryRow& r) { r.member = s.Real(i); }             \
  }
// The stored number is the enumerator's value, so reordering SeriesState would change the meaning
// of existing rows. A number other than 1 or 2 reads as NotFetched.
#define PACEDECK_STATE(column, member)                   \
  Column {                                               \
    column,                                              \
        [](Statement& s, int i, const SummaryRow& r) {   \
          s.Bind(i, static_cast<int64_t>(r.member));     \
        },                                               \
        [](const Statement& s, int i, SummaryRow& r) {   \
          const int64_t v = s.Int(i);                    \
          r.member = v == 1   ? SeriesState::Empty       \
                     : v == 2 ? SeriesState::Present     \
                              : SeriesState::NotFetched; \
        }                                                \
  }

// Writes the value's raw bytes in the machine's own byte order. T is deduced from the argument, so
// the type of what is passed fixes the width in the blob, and the matching get must use a type of
// the same size.
template <typename T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

// Takes the next value off the front of `in`. When too few bytes are left it changes neither
// argument, so a chain of calls can stop at the first failure.
template <typename T>
bool get(std::string_view& in, T& v) {
  if (in.size() < sizeof(T)) return false;
  std::memcpy(&v, in.data(), sizeof(T));
  in.remove_prefix(sizeof(T));
  return true;
}

// The list's figures, then the lengths of ID, name and sport and the three texts.
std::string encodeListRow(const SummaryRow& r) {
  const Activity& a = r.activity;
  // The list shows and sorts by the local start (the same instant as the date).
  const tether::types::Time start = models::LocalStart(a);
  std::string out;
  // The order and widths from here on are the blob's format, and RowView::AddTo reads them back in
  // the same order. A change here needs the same change there, and blobs already stored keep the
  // old layout.
  put(out, start.Unix());
  put(out, start.Nanosecond());
  put(out, start.Offset());
  put(out, int64_t{a.Duration});
  put(out, a.Distance);
  put(out, a.Metrics.AvgPace);
  put(out, a.Metrics.AvgSpeed);
  put(out, static_cast<uint8_t>(r.heartRate));
  put(out, static_cast<uint8_t>(r.elevation));
  // The lengths come before the texts so that the reader can check their sum against the bytes
  // that remain. The file name is left out because the row has it in its own column.
  for (const std::string* t : {&a.ID, &a.Name, &a.Type}) put(out, static_cast<uint32_t>(t->size()));
  out.append(a.ID).append(a.Name).append(a.Type);
  return out;
}

// An entry's position gives both its parameter number and its result column. The start_ and local_
// groups must stay adjacent and in order, as their last entry reads the two columns before it.
const Column kColumns[] = {
    PACEDECK_TEXT("id", activity.ID),
    PACEDECK_TEXT("title", activity.Name),
    PACEDECK_TEXT("description", activity.Description),
    PACEDECK_TEXT("sport", activity.Type),
    {"start_unix",
     [](Statement& s, int i, const SummaryRow& r) { s.Bind(i, r.activity.Date.Unix()); },
     [](const Statement&, int, SummaryRow&) {}},
    {"start_nsec",
     [](Statement& s, int i, const SummaryRow& r) {
       s.Bind(i, int64_t{r.activity.Date.Nanosecond()});
     },
     [](const Statement&, int, SummaryRow&) {}},
    // The three parts of the start are read together here.
    {"start_offset",
     [](Statement& s, int i, const SummaryRow& r) { s.Bind(i, int64_t{r.activity.Date.Offset()}); },
     [](const Statement& s, int i, SummaryRow& r) {
       // start_offset is entry 6, so after the six file columns it is read at index 12, with the
       // seconds at 10 and the nanoseconds at 11.
       r.activity.Date = tether::types::Time::FromUnix(
           s.Int(i - 2), static_cast<int32_t>(s.Int(i - 1)), static_cast<int32_t>(s.Int(i)));
     }},
    {"start_day",
     [](Statement& s, int i, const SummaryRow& r) {
       // Derived from the activity when the row is written. Nothing is read back, since the
       // activity has no field of its own for it.
       s.Bind(i, std::string_view(models::LocalDay(r.activity)));
     },
     [](const Statement&, int, SummaryRow&) {}},
    PACEDECK_INT("duration_ns", activity.Duration),
    PACEDECK_REAL("distance_m", activity.Distance),
    PACEDECK_REAL("elevation_m", activity.Elevation),
    PACEDECK_INT("calories", activity.Calories),
    PACEDECK_INT("avg_heart_rate", activity.Metrics.AvgHeartRate),
    PACEDECK_INT("max_heart_rate", activity.Metrics.MaxHeartRate),
    PACEDECK_REAL("avg_pace", activity.Metrics.AvgPace),
    PACEDECK_REAL("avg_speed", activity.Metrics.AvgSpeed),
    PACEDECK_REAL("elevation_gain", activity.Metrics.ElevationGain),
    PACEDECK_REAL("elevation_loss", activity.Metrics.ElevationLoss),
    PACEDECK_REAL("training_stress", activity.Metrics.TrainingStress),
    PACEDECK_INT("recovery_time", activity.Metrics.RecoveryTime),
    PACEDECK_REAL("intensity_factor", activity.Metrics.IntensityFactor),
    PACEDECK_STATE("heart_rate_series", heartRate),
    PACEDECK_STATE("elevation_series", elevation),
    {"local_unix",
     [](Statement& s, int i, const SummaryRow& r) { s.Bind(i, r.activity.StartTimeLocal.Unix()); },
     [](const Statement&, int, SummaryRow&) {}},
    {"local_nsec",
     [](Statement& s, int i, const SummaryRow& r) {
       s.Bind(i, int64_t{r.activity.StartTimeLocal.Nanosecond()});
     },
     [](const Statement&, int, SummaryRow&) {}},
    {"local_offset",
     [](Statement& s, int i, const SummaryRow& r) {
       s.Bind(i, int64_t{r.activity.StartTimeLocal.Offset()});
     },
     [](const Statement& s, int i, SummaryRow& r) {
       // Zero stays the zero time: the file knew no local start.
       if (s.Int(i - 2) != tether::types::Time().Unix() || s.Int(i - 1) != 0 || s.Int(i) != 0) {
         // The test compares with Time().Unix() because that is what binding an unset time stores,
         // whether or not it is 0. One differing part is enough to rebuild the time, so the zero
         // instant with a nonzero offset still counts as a known start.
         r.activity.StartTimeLocal = tether::types::Time::FromUnix(
             s.Int(i - 2), static_cast<int32_t>(s.Int(i - 1)), static_cast<int32_t>(s.Int(i)));
       }
     }},
};

#undef PACEDECK_TEXT
#undef PACEDECK_INT
#undef PACEDECK_REAL
#undef PACEDECK_STATE

// Both queries that feed a RowView begin with these six columns in this order. The short query
// therefore has list_row at index 6, and the joined one has it after the 26 summary columns, at
// index 32.
constexpr int kFileColumns = 6;  // name, size, mtime_ns, ctime_ns, inode, readable

// In the queries that read both tables: the file's columns, the activity's, then the packed
// row.
const int kListRow = kFileColumns + static_cast<int>(std::size(kColumns));

// The conflict branch overwrites list_row as well, so a file that has become unreadable loses its
// old blob when null is bound.
const std::string& upsertFileSql() {
  static const std::string sql =
      "INSERT INTO activity_files (name, size, mtime_ns, ctime_ns, inode, readable, list_row) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (name) DO UPDATE SET size = excluded.size, "
      "mtime_ns = excluded.mtime_ns, ctime_ns = excluded.ctime_ns, inode = excluded.inode, "
      "readable = excluded.readable, list_row = excluded.list_row";
  return sql;
}

// Parameter 1 is the file name, so kColumns[0] takes ?2. After two entries the parts read "name,
// id, title", "?1, ?2, ?3" and "id = excluded.id, title = excluded.title". The name is not in the
// SET list, being the key that matched.
const std::string& upsertSummarySql() {
  static const std::string sql = [] {
    std::string names = "name", values = "?1", set;
    for (size_t i = 0; i < std::size(kColumns); ++i) {
      names += fmt::format(", {}", kColumns[i].name);
      values += fmt::format(", ?{}", i + 2);
      set +=
          fmt::format("{}{} = excluded.{}", i == 0 ? "" : ", ", kColumns[i].name, kColumns[i].name);
    }
    return fmt::format(
        "INSERT INTO activity_summaries ({}) VALUES ({}) ON CONFLICT (name) DO UPDATE SET {}",
        names, values, set);
  }();
  return sql;
}

// The LEFT JOIN keeps files without a summary row, which is how unreadable ones are still
// returned, with nulls in the summary columns. The text ends after the join so that callers can
// append WHERE or ORDER BY.
const std::string& selectSql() {
  static const std::string sql = [] {
    std::string out = "SELECT f.name, f.size, f.mtime_ns, f.ctime_ns, f.inode, f.readable";
    for (const Column& c : kColumns) out += fmt::format(", s.{}", c.name);
    out += ", f.list_row FROM activity_files f LEFT JOIN activity_summaries s ON s.name = f.name";
    return out;
  }();
  return sql;
}

}  // namespace

models::Activity SummaryOf(const models::Activity& a) {
  // In step with the columns above.
  models::Activity s;
  // A field with a column but no line here would keep its default in the summary, yet come back
  // filled if the row was written from a full activity, and the two would compare unequal.
  s.ID = a.ID;
  s.Name = a.Name;
  s.Description = a.Description;
  s.Type = a.Type;
  s.Date = a.Date;
  s.Duration = a.Duration;
  s.Distance = a.Distance;
  s.Elevation = a.Elevation;
  s.Calories = a.Calories;
  const models::ActivityMetrics& m = a.Metrics;
  models::ActivityMetrics& o = s.Metrics;
  o.AvgHeartRate = m.AvgHeartRate;
  o.MaxHeartRate = m.MaxHeartRate;
  o.AvgPace = m.AvgPace;
  o.AvgSpeed = m.AvgSpeed;
  o.ElevationGain = m.ElevationGain;
  o.ElevationLoss = m.ElevationLoss;
  o.TrainingStress = m.TrainingStress;
  o.RecoveryTime = m.RecoveryTime;
  o.IntensityFactor = m.IntensityFactor;
  s.StartTimeLocal = a.StartTimeLocal;
  return s;
}

std::string_view RowView::file() const { return s_.Text(0); }

FileStamp RowView::stamp() const {
  // The inode is unsigned but the column is signed. The cast in Upsert and this one undo each
  // other, so values above the signed range survive the round trip.
  return {s_.Int(1), s_.Int(2), s_.Int(3), static_cast<uint64_t>(s_.Int(4))};
}

bool RowView::readable() const { return s_.Int(5) != 0; }

bool RowView::AddTo(SummaryList& list) const {
  std::string_view in = s_.Blob(listCol_);
  int64_t sec = 0, duration = 0;
  int32_t nsec = 0, offset = 0;
  uint8_t hr = 0, elevation = 0;
  uint32_t len[3] = {};
  SummaryList::Figures f;
  // The fixed part is 62 bytes, so texts of 2, 3 and 3 bytes need a blob of exactly 70; missing or
  // surplus bytes are refused. The limit of 2 keeps the casts below within SeriesState. Widening
  // len[0] first makes the sum run in size_t. An empty blob fails at the first get.
  if (!get(in, sec) || !get(in, nsec) || !get(in, offset) || !get(in, duration) ||
      !get(in, f.distance) || !get(in, f.avgPace) || !get(in, f.avgSpeed) || !get(in, hr) ||
      !get(in, elevation) || !get(in, len[0]) || !get(in, len[1]) || !get(in, len[2]) || hr > 2 ||
      elevation > 2 || nsec < 0 || nsec >= 1000000000 ||
      in.size() != size_t{len[0]} + len[1] + len[2]) {
    return false;
  }
  f.date = tether::types::Time::FromUnix(sec, nsec, offset);
  f.duration = duration;
  f.heartRate = static_cast<SeriesState>(hr);
  f.elevation = static_cast<SeriesState>(elevation);
  // `in` now holds just the texts. With lengths 2, 3 and 3 they start at 0, 2 and 5. Add copies
  // them into the list's buffer, so the views need not outlive the query's row.
  list.Add(in.substr(0, len[0]), in.substr(len[0], len[1]), in.substr(len[0] + len[1], len[2]),
           file(), f);
  return true;
}

SummaryRow RowView::Row() const {
  SummaryRow r;
  r.file = file();
  r.stamp = stamp();
  r.readable = readable();
  // An unreadable file has no summary to read, so the activity and both states keep their
  // defaults.
  if (!r.readable) return r;
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    kColumns[i].read(s_, kFileColumns + static_cast<int>(i), r);
  }
  return r;
}

Status Upsert(Database& db, const SummaryRow& row) {
  auto q = db.Prepared(upsertFileSql());
  if (!q) return Fail(q.error());
  Statement& f = **q;
  f.Bind(1, std::string_view(row.file))
      .Bind(2, row.stamp.size)
      .Bind(3, row.stamp.mtimeNs)
      .Bind(4, row.stamp.ctimeNs)
      .Bind(5, static_cast<int64_t>(row.stamp.inode))
      .Bind(6, int64_t{row.readable});
  if (row.readable) {
    f.BindBlob(7, encodeListRow(row));
  } else {
    f.BindNull(7);
  }
  if (auto st = f.Run(); !st) return st;
  // A file that was readable before may still have a summary row, which would contradict the flag
  // just written. When there is none, the DELETE matches nothing.
  if (!row.readable) {
    auto gone = db.Prepared("DELETE FROM activity_summaries WHERE name = ?1");
    if (!gone) return Fail(gone.error());
    return (*gone)->Bind(1, std::string_view(row.file)).Run();
  }
  auto u = db.Prepared(upsertSummarySql());
  if (!u) return Fail(u.error());
  Statement& s = **u;
  s.Bind(1, std::string_view(row.file));
  // Parameter 1 is the file name, hence the shift by two from the zero-based index, the same as in
  // upsertSummarySql.
  for (size_t i = 0; i < std::size(kColumns); ++i)
    kColumns[i].bind(s, static_cast<int>(i) + 2, row);
  return s.Run();
}

Status Remove(Database& db, std::string_view file) {
  for (const char* sql : {"DELETE FROM activity_summaries WHERE name = ?1",
                          "DELETE FROM activity_files WHERE name = ?1"}) {
    auto q = db.Prepared(sql);
    if (!q) return Fail(q.error());
    if (auto st = (*q)->Bind(1, file).Run(); !st) return st;
  }
  return {};
}

// Counts unreadable files too, so the result can exceed the number of activities listed.
Result<size_t> Count(Database& db) {
  auto q = db.Prepared("SELECT count(*) FROM activity_files");
  if (!q) return Fail(q.error());
  auto row = (*q)->Step();
  if (!row) return Fail(row.error());
  // The value is taken before Reset, after which the statement no longer has a current row.
  const auto n = *row ? static_cast<size_t>((*q)->Int(0)) : 0;
  (*q)->Reset();
  return n;
}

Result<std::optional<SummaryRow>> Find(Database& db, std::string_view file) {
  static const std::string sql = selectSql() + " WHERE f.name = ?1";
  auto q = db.Prepared(sql);
  if (!q) return Fail(q.error());
  Statement& s = **q;
  s.Bind(1, file);
  auto row = s.Step();
  if (!row) return Fail(row.error());
  std::optional<SummaryRow> out;
  // Row copies everything into its own strings and numbers, so the result stays valid after Reset.
  // No matching row leaves `out` empty, which is not an error.
  if (*row) out = RowView(s, kListRow).Row();
  s.Reset();
  return out;
}

Status ForEach(Database& db, Columns columns, const std::function<bool(const RowView&)>& each) {
  static const std::string all = selectSql() + " ORDER BY f.name";
  static const std::string list =
      "SELECT name, size, mtime_ns, ctime_ns, inode, readable, list_row FROM activity_files "
      "ORDER BY name";
  auto q = db.Prepared(columns == Columns::All ? all : list);
  // list_row sits at a different index in each query, and RowView has to be told which one
  // applies.
  const int listCol = columns == Columns::All ? kListRow : kFileColumns;
  if (!q) return Fail(q.error());
  Statement& s = **q;
  for (;;) {
    auto row = s.Step();
    if (!row) return Fail(row.error());
    // The end of the rows is tested first, so `each` is not called without a current row. Both
    // ways out reach the Reset below, and stopping early counts as success.
    if (!*row || !each(RowView(s, listCol))) break;
  }
  s.Reset();
  return {};
}

Result<std::optional<DirStamp>> Directory(Database& db) {
  auto q = db.Prepared("SELECT inode, mtime_ns FROM activities_dir WHERE one = 1");
  if (!q) return Fail(q.error());
  Statement& s = **q;
  auto row = s.Step();
  if (!row) return Fail(row.error());
  std::optional<DirStamp> out;
  if (*row) out = DirStamp{static_cast<uint64_t>(s.Int(0)), s.Int(1)};
  s.Reset();
  return out;
}

// The key is the constant 1, so a second call conflicts with the first row and updates it. The
// table thus holds a single directory stamp, the one Directory looks up.
Status SetDirectory(Database& db, const DirStamp& dir) {
  auto q = db.Prepared(
      "INSERT INTO activities_dir (one, inode, mtime_ns) VALUES (1, ?1, ?2) "
      "ON CONFLICT (one) DO UPDATE SET inode = excluded.inode, mtime_ns = excluded.mtime_ns");
  if (!q) return Fail(q.error());
  return (*q)->Bind(1, static_cast<int64_t>(dir.inode)).Bind(2, dir.mtimeNs).Run();
}

}  // namespace pacedeck::storage::summary_table
