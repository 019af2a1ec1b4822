// The store's reads through the summaries in pacedeck.db, checked against the files.

#include "internal/storage/summary_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "internal/fsys/fsys.h"
#include "internal/storage/activities.h"
#include "internal/storage/summary_table.h"

namespace pacedeck::storage {

using models::Activity;
using tether::Fail;
using tether::Result;

namespace {

// A file changed this close to its reading could change again within the same clock tick,
// unseen by its time stamps: its row is kept as unknown and the file read again next time.
constexpr int64_t kRacySeconds = 2;
constexpr int64_t kUnknown = -1;
constexpr int64_t kNs = 1000000000;
constexpr size_t kBlock = 1024;  // files read at a time when many are

int64_t nsOf(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * kNs + t.tv_nsec; }

bool racy(int64_t ns, int64_t nowSec) { return ns / kNs >= nowSec - kRacySeconds; }

// The stamp a row keeps of a file: its own, unless too recent to trust.
FileStamp trusted(FileStamp s, int64_t nowSec) {
  if (racy(std::max(s.mtimeNs, s.ctimeNs), nowSec)) s.ctimeNs = kUnknown;
  return s;
}

DirStamp trusted(DirStamp d, int64_t nowSec) {
  if (racy(d.mtimeNs, nowSec)) d.mtimeNs = kUnknown;
  return d;
}

FileStamp stampOf(const struct stat& st) {
  return {st.st_size, nsOf(st.st_mtim), nsOf(st.st_ctim), st.st_ino};
}

// Where a read's summaries go; finish puts them newest first. Rows come in file name order, and
// the sorts are stable, so that equal dates always end in the same order.
class Sink {
 public:
  virtual ~Sink() = default;
  // What the rows must give of each.
  virtual summary_table::Columns columns() const = 0;
  // False when the row cannot give what this sink needs: the file is then read instead.
  virtual bool add(const summary_table::RowView& row) = 0;
  virtual void add(const SummaryRow& row) = 0;
  virtual void reserve(size_t rows) = 0;
  virtual void clear() = 0;
  virtual void finish() = 0;
};

class RowSink : public Sink {
 public:
  explicit RowSink(SummaryList& list) : list_(list) {}
  summary_table::Columns columns() const override { return summary_table::Columns::List; }
  bool add(const summary_table::RowView& row) override { return row.AddTo(list_); }
  void add(const SummaryRow& r) override {
    const Activity& a = r.activity;
    list_.Add(a.ID, a.Name, a.Type, r.file,
              {models::LocalStart(a), a.Duration, a.Distance, a.Metrics.AvgPace, a.Metrics.AvgSpeed,
               a.Elevation, r.heartRate, r.elevation});
  }
  // Growing the list a row at a time costs more than reading the rows.
  void reserve(size_t rows) override { list_.Reserve(rows, rows * 64); }
  void clear() override { list_.Clear(); }
  void finish() override { list_.SortNewestFirst(); }

 private:
  SummaryList& list_;
};

class FullSink : public Sink {
 public:
  explicit FullSink(std::vector<ActivitySummary>& list) : list_(list) {}
  summary_table::Columns columns() const override { return summary_table::Columns::All; }
  bool add(const summary_table::RowView& row) override {
    add(row.Row());
    return true;
  }
  void add(const SummaryRow& r) override {
    list_.push_back(
        {std::make_shared<const Activity>(r.activity), r.file, r.heartRate, r.elevation});
  }
  void reserve(size_t rows) override { list_.reserve(rows); }
  void clear() override { list_.clear(); }
  void finish() override {
    std::stable_sort(list_.begin(), list_.end(),
                     [](const ActivitySummary& a, const ActivitySummary& b) {
                       return a.activity->Date > b.activity->Date;
                     });
  }

 private:
  std::vector<ActivitySummary>& list_;
};

// Runs `work(i)` for every i below `n`, on up to `threads` threads (the calling one included).
template <typename F>
void forEachIndex(size_t n, unsigned threads, F work) {
  constexpr size_t kBatch = 64;
  std::atomic<size_t> next{0};
  const auto run = [&] {
    for (;;) {
      const size_t begin = next.fetch_add(kBatch, std::memory_order_relaxed);
      if (begin >= n) return;
      const size_t end = std::min(begin + kBatch, n);
      for (size_t i = begin; i < end; ++i) work(i);
    }
  };
  std::vector<std::jthread> helpers;
  try {
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(run);
  } catch (const std::system_error&) {
    // No more threads to be had: those started and this one share the work.
  }
  run();
}

// Enough threads for `n` items of `perThread` each, never more than the hardware runs or
// than eight, past which the file system sets the pace.
unsigned threadsFor(size_t n, size_t perThread) {
  const size_t hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min({hw, size_t{8}, std::max<size_t>(1, n / perThread)}));
}

// The directory's plain activity files in name order, with their stamps. Links and other
// special files are left out, each with a warning naming it.
struct Listing {
  std::vector<std::string> names;
  std::vector<FileStamp> stamps;
};

Result<Listing> listFiles(DIR* d, const std::string& dir, const WarnFunc& warn) {
  Listing all;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) return Fail(fsys::PathError("readdirent", dir, errno));
      break;
    }
    if (isActivityFileName(e->d_name)) all.names.emplace_back(e->d_name);
  }
  std::sort(all.names.begin(), all.names.end());
  const size_t n = all.names.size();
  enum Kind : uint8_t { Gone, Plain, Link, Special };
  std::vector<Kind> kinds(n, Gone);
  all.stamps.resize(n);
  const int dirfd = ::dirfd(d);
  forEachIndex(n, threadsFor(n, 4096), [&](size_t i) {
    struct stat st {};
    if (::fstatat(dirfd, all.names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    kinds[i] = S_ISREG(st.st_mode) ? Plain : S_ISLNK(st.st_mode) ? Link : Special;
    all.stamps[i] = stampOf(st);
  });
  Listing out;
  out.names.reserve(n);
  out.stamps.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (kinds[i] == Plain) {
      out.names.push_back(std::move(all.names[i]));
      out.stamps.push_back(all.stamps[i]);
    } else if (kinds[i] != Gone && warn) {
      warn(fmt::format("Skipped activity file {}: {}", fsys::Join(dir, all.names[i]),
                       kinds[i] == Link ? "a symbolic link" : "not a regular file"));
    }
  }
  return out;
}

// The files the hand-made index of earlier versions kept beside the activities: derived and
// no longer read, their temporaries left by a kill included.
void removeOldIndex(const std::string& dataDir) {
  DIR* d = ::opendir(dataDir.c_str());
  if (d == nullptr) return;
  constexpr std::string_view kOld = "activities.index";
  std::vector<std::string> gone;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == kOld || name == "activities.index.journal" ||
        name.substr(0, kOld.size() + 5) == "activities.index.tmp-") {
      gone.emplace_back(name);
    }
  }
  // unlink only: it removes a link itself, never what it points at, and no directory.
  for (const auto& name : gone) (void)::unlinkat(::dirfd(d), name.c_str(), 0);
  ::closedir(d);
}

// `refused` says why a file could not be read at all (one that reads but does not decode is
// merely not listed).
SummaryRow readRow(int dirfd, const std::string& name, const FileStamp& stamp, std::string& buf,
                   std::string& refused) {
  SummaryRow r;
  r.file = name;
  r.stamp = stamp;
  auto a = loadActivityAt(dirfd, name, buf, &refused);
  if (!a) return r;
  r.readable = true;
  r.heartRate = StateOf(a->Metrics.HeartRateData);
  r.elevation = StateOf(a->Metrics.ElevationData);
  r.activity = summary_table::SummaryOf(*a);
  return r;
}

bool sameSummary(const SummaryRow& a, const SummaryRow& b) {
  if (a.readable != b.readable) return false;
  return !a.readable ||
         (a.activity == b.activity && a.heartRate == b.heartRate && a.elevation == b.elevation);
}

struct Outcome {
  bool everyFileChecked = false;
  bool changed = false;
};

}  // namespace

void ActivityStorage::DatabaseReturn::operator()(Database* db) const {
  constexpr size_t kKept = 4;
  if (pool && db->Current()) {
    std::lock_guard lock(pool->mu);
    if (pool->idle.size() < kKept) pool->idle.push_back(std::move(*db));
  }
  delete db;
}

ActivityStorage::DatabaseHandle ActivityStorage::openDatabase(bool warn) const {
  WarnFunc tell = warn ? warn_ : WarnFunc();
  for (;;) {
    std::optional<Database> kept;
    {
      std::lock_guard lock(pool_->mu);
      if (pool_->idle.empty()) break;
      kept.emplace(std::move(pool_->idle.back()));
      pool_->idle.pop_back();
    }
    if (kept->Current()) {
      kept->SetWarn(std::move(tell));
      return DatabaseHandle(new Database(std::move(*kept)), {pool_});
    }
  }
  Database::Options o;
  o.busyTimeoutMs = busyTimeoutMs_;
  // Kept in a pooled connection, which may outlive this copy of the store.
  o.now = clock_ ? clock_ : std::function<int64_t()>([] { return int64_t{::time(nullptr)}; });
  o.warn = std::move(tell);
  auto db = Database::Open(dataDir_, o);
  if (!db) return DatabaseHandle(nullptr, {pool_});
  return DatabaseHandle(new Database(std::move(*db)), {pool_});
}

int64_t ActivityStorage::nowSeconds() const {
  if (clock_) return clock_();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

namespace {

// Everything a read needs of the store.
struct ReadContext {
  const ActivityStorage& store;
  std::string dir;
  int64_t now;
  const WarnFunc& warn;
};

// Every file's stamp compared with its row; the files the rows do not describe as they are
// now are read again, and the rows brought up to date in one transaction.
Result<Outcome> checkEveryFile(const ReadContext& ctx, DIR* d, const DirStamp& stamp,
                               ActivityStorage::DatabaseHandle& db, bool listWhenUnchanged,
                               Sink& sink) {
  auto listed = listFiles(d, ctx.dir, ctx.warn);
  if (!listed) return Fail(listed.error());
  const Listing& files = *listed;
  const size_t n = files.names.size();
  const int dirfd = ::dirfd(d);

  std::vector<size_t> stale;
  std::vector<uint8_t> known(n, 0);  // the file has a row, to compare its new reading with
  std::vector<std::string> removed;
  std::optional<DirStamp> described;
  bool fromRows = false;
  const DirStamp dirToKeep = trusted(stamp, ctx.now);
  // A check that wants no list when nothing changed builds none unless a first pass finds a
  // change: a large store then costs no second list beside the one already shown.
  bool collect = listWhenUnchanged;
  for (int attempt = 0; db && !fromRows && attempt < 3; ++attempt) {
    stale.clear();
    removed.clear();
    sink.clear();
    if (collect) sink.reserve(n);
    size_t i = 0;
    // Both sides in name order: one pass pairs them.
    auto st = summary_table::ForEach(*db, sink.columns(), [&](const summary_table::RowView& r) {
      const std::string_view name = r.file();
      while (i < n && files.names[i] < name) stale.push_back(i++);
      if (i < n && files.names[i] == name) {
        known[i] = 1;
        if (r.stamp() != files.stamps[i] || (collect && r.readable() && !sink.add(r))) {
          stale.push_back(i);
        }
        ++i;
      } else {
        removed.emplace_back(name);
      }
      return true;
    });
    auto dirRow =
        st ? summary_table::Directory(*db) : Result<std::optional<DirStamp>>(Fail(st.error()));
    if (dirRow) {
      while (i < n) stale.push_back(i++);
      described = *dirRow;
      fromRows = true;
      if (!collect && (!stale.empty() || !removed.empty() || described != dirToKeep)) {
        collect = true;
        fromRows = false;
        --attempt;
      }
    } else if (db->Damaged()) {
      db->MoveAside("is damaged");
      db = ctx.store.openDatabase(true);
    } else {
      db.reset();  // busy or unreadable: the files alone this time
    }
  }
  if (!fromRows) {
    sink.clear();
    stale.resize(n);
    for (size_t i = 0; i < n; ++i) stale[i] = i;
    removed.clear();
  }
  if (fromRows && stale.empty() && removed.empty() && described == dirToKeep) {
    if (listWhenUnchanged) {
      sink.finish();
    } else {
      sink.clear();
    }
    return Outcome{true, false};
  }

  bool changed = !fromRows || !removed.empty();
  bool writing = fromRows && db && db->Exec("BEGIN IMMEDIATE");
  std::vector<SummaryRow> fresh;
  std::vector<std::string> refused;
  for (size_t from = 0; from < stale.size(); from += kBlock) {
    const size_t count = std::min(kBlock, stale.size() - from);
    fresh.clear();
    fresh.resize(count);
    refused.assign(count, {});
    forEachIndex(count, threadsFor(count, 64), [&](size_t j) {
      thread_local std::string buf;
      const size_t k = stale[from + j];
      fresh[j] = readRow(dirfd, files.names[k], trusted(files.stamps[k], ctx.now), buf, refused[j]);
    });
    if (ctx.warn) {
      for (const auto& why : refused)
        if (!why.empty()) ctx.warn("Skipped activity file: " + why);
    }
    for (size_t j = 0; j < count; ++j) {
      const SummaryRow& row = fresh[j];
      if (writing && known[stale[from + j]]) {
        auto old = summary_table::Find(*db, row.file);
        if (!old) writing = false;
        changed = changed || !old || !*old || !sameSummary(**old, row);
      } else {
        changed = true;
      }
      if (writing) writing = summary_table::Upsert(*db, row).has_value();
      if (row.readable) sink.add(row);
    }
  }
  if (writing) {
    for (const auto& name : removed) writing = writing && summary_table::Remove(*db, name);
    writing = writing && summary_table::SetDirectory(*db, dirToKeep);
    writing = writing && db->Exec("COMMIT");
  }
  if (db && !writing) {
    (void)db->Exec("ROLLBACK");
    if (db->Damaged()) db->MoveAside("is damaged");
  }
  if (changed || listWhenUnchanged) {
    sink.finish();
  } else {
    sink.clear();
  }
  return Outcome{true, changed};
}

Result<Outcome> readSummaries(const ActivityStorage& store, const std::string& dir,
                              const std::shared_ptr<const tether::Error>& createError,
                              const WarnFunc& warn, SummaryCheck check, bool listWhenUnchanged,
                              Sink& sink) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    const int err = errno;
    if (err == ENOENT && createError) return Fail(*createError);
    return Fail(fsys::PathError("open", dir, err));
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  // Taken before the listing: a change made while it runs leaves the stamp behind.
  DirStamp stamp;
  if (struct stat st{}; ::fstat(::dirfd(d), &st) == 0) stamp = {st.st_ino, nsOf(st.st_mtim)};
  const ReadContext ctx{store, dir, store.nowSeconds(), warn};
  ActivityStorage::DatabaseHandle db = store.openDatabase(true);

  if (check == SummaryCheck::DirectoryOnly && db) {
    auto described = summary_table::Directory(*db);
    if (described && *described == stamp) {
      if (auto n = summary_table::Count(*db)) sink.reserve(*n);
      bool whole = true;
      auto st = summary_table::ForEach(*db, sink.columns(), [&](const summary_table::RowView& r) {
        whole = !r.readable() || sink.add(r);
        return whole;
      });
      if (st && whole) {
        sink.finish();
        return Outcome{false, false};
      }
      sink.clear();
    }
    if (db->Damaged()) {
      db->MoveAside("is damaged");
      db = store.openDatabase(true);
    }
  }
  if (check == SummaryCheck::EveryFile) removeOldIndex(store.dataDir());
  return checkEveryFile(ctx, d, stamp, db, listWhenUnchanged, sink);
}

}  // namespace

Result<std::vector<ActivitySummary>> ActivityStorage::LoadSummaries() const {
  std::vector<ActivitySummary> list;
  FullSink sink(list);
  auto read = readSummaries(*this, activitiesDir(), createError_, warn_, SummaryCheck::EveryFile,
                            true, sink);
  if (!read) return Fail(read.error());
  return list;
}

Result<ActivityStorage::Summaries> ActivityStorage::ReadSummaries(SummaryCheck check,
                                                                  bool listWhenUnchanged) const {
  Summaries out;
  RowSink sink(out.list);
  auto read =
      readSummaries(*this, activitiesDir(), createError_, warn_, check, listWhenUnchanged, sink);
  if (!read) return Fail(read.error());
  out.everyFileChecked = read->everyFileChecked;
  out.changed = read->changed;
  return out;
}

Result<Activity> ActivityStorage::LoadFile(std::string_view name) const {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return Fail(fmt::format("not an activity file name: {}", name));
  }
  return loadActivity(fsys::Join(activitiesDir(), name));
}

Result<Activity> ActivityStorage::IndexedSummary(std::string_view name) const {
  auto db = openDatabase(false);
  if (!db) return Fail("no summaries to be had");
  auto row = summary_table::Find(*db, name);
  if (!row || !*row || !(*row)->readable) return Fail(fmt::format("no summary of {}", name));
  return std::move((*row)->activity);
}

void ActivityStorage::recordSave(const std::string& name, const Activity& written,
                                 const DirStamp& before) const {
  const std::string dir = activitiesDir();
  struct stat file {
  }, after{};
  if (::fstatat(AT_FDCWD, fsys::Join(dir, name).c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::stat(dir.c_str(), &after) != 0) {
    return;
  }
  auto db = openDatabase(false);
  if (!db) return;  // the next check sees the directory changed and reads the file
  SummaryRow row;
  row.file = name;
  row.stamp = trusted(stampOf(file), nowSeconds());
  row.readable = true;
  row.activity = summary_table::SummaryOf(written);
  row.heartRate = StateOf(written.Metrics.HeartRateData);
  row.elevation = StateOf(written.Metrics.ElevationData);
  // The rows keep describing the directory only when they did just before this save.
  (void)db->Transaction([&]() -> tether::Status {
    if (auto st = summary_table::Upsert(*db, row); !st) return st;
    auto described = summary_table::Directory(*db);
    if (!described) return Fail(described.error());
    if (*described != before) return {};
    return summary_table::SetDirectory(*db, {after.st_ino, nsOf(after.st_mtim)});
  });
}

std::optional<DirStamp> ActivityStorage::dirStamp() const {
  struct stat st {};
  if (::stat(activitiesDir().c_str(), &st) != 0) return std::nullopt;
  return DirStamp{st.st_ino, nsOf(st.st_mtim)};
}

}  // namespace pacedeck::storage
