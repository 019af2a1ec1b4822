/*
 * Opens, checks, migrates and if need be replaces one SQLite file, then serves cached statements
 * on it. A heap-held Conn carries the handle, the damage flag and the statement cache; Database
 * owns it and each Statement points back to it, so a failure seen in a statement marks the whole
 * connection. Open judges the file by its two header numbers, moves it aside when it is foreign,
 * newer or damaged, and tries once more. Afterwards callers take a statement from Prepared, bind,
 * step and reset it. Closing the connection, as MoveAside does, ends every statement pointer
 * handed out before.
 */
#include "internal/storage/database.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <unordered_map>

#include "internal/fsys/fsys.h"

namespace pacedeck::storage {

using tether::Error;
using tether::Fail;
using tether::Result;
using tether::Status;

namespace {

// PRAGMA application_id of pacedeck.db ("PDK1"): a database without it was made by another
// program.
constexpr int kApplicationId = 0x50444B31;
constexpr std::string_view kSidecars[] = {"-wal", "-shm", "-journal"};

// SQLite may give extended codes, with the primary one in the low byte: 267 (SQLITE_CORRUPT_VTAB)
// & 0xFF is 11, SQLITE_CORRUPT. Busy, full or read-only errors don't count as damage, so they
// never cost the user the file.
bool damagedCode(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The database and the files SQLite keeps beside it must each be a plain file or absent:
// SQLite would follow a link and wait on a pipe.
Status checkPlaces(const std::string& path) {
  std::string p;
  // The empty suffix stands for the database file itself.
  for (std::string_view suffix : {std::string_view(), kSidecars[0], kSidecars[1], kSidecars[2]}) {
    p = path;
    p.append(suffix);
    struct stat st {};
    // lstat, not stat: a link has to be seen as a link, even when its target is a plain file.
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return Fail(fsys::PathError("stat", p, errno));
    }
    if (!S_ISREG(st.st_mode)) {
      const char* what = S_ISLNK(st.st_mode)   ? "a symbolic link"
                         : S_ISDIR(st.st_mode) ? "a directory"
                                               : "not a regular file";
      return Fail(fmt::format(
          "{} is {}: left alone, and the activities are read from their files until it is "
          "removed",
          p, what));
    }
  }
  return {};
}

// Takes the highest version rather than the last entry; 0 when there are no migrations.
int latestVersion() {
  int v = 0;
  for (const Migration& m : Migrations()) v = std::max(v, m.version);
  return v;
}

}  // namespace

// Kept behind a unique_ptr, so its address survives a move of the Database and the raw pointers in
// its statements stay good.
struct Statement::Conn {
  sqlite3* db = nullptr;
  std::string path;
  Database::Options options;
  // Once set it stays set for the life of the connection; a later success doesn't clear it.
  bool damaged = false;
  uint64_t inode = 0;  // of the file this connection opened
  // Keyed by the SQL text. The statements are held by pointer, so growth of the map doesn't move
  // the objects callers hold.
  std::unordered_map<std::string, std::unique_ptr<Statement>> prepared;

  ~Conn() { close(); }
  void close() {
    // Statements go first: sqlite3_close_v2 with statements left would only defer the close and
    // keep the file open.
    prepared.clear();
    if (db != nullptr) ::sqlite3_close_v2(db);
    db = nullptr;
  }
  // Call it right after the failing call, before anything else touches the connection, since
  // sqlite3_errmsg describes the latest call. Without a handle the text comes from the code alone.
  Error fail(std::string_view what, int rc) {
    if (damagedCode(rc)) damaged = true;
    const char* why = db != nullptr ? ::sqlite3_errmsg(db) : ::sqlite3_errstr(rc);
    return Error::New(fmt::format("{} {}: {}", what, path, why));
  }
};

Statement::~Statement() { ::sqlite3_finalize(stmt_); }

// A plain int argument is ambiguous between this and the double overload: pass an int64_t.
Statement& Statement::Bind(int i, int64_t v) {
  ::sqlite3_bind_int64(stmt_, i, v);
  return *this;
}
Statement& Statement::Bind(int i, double v) {
  ::sqlite3_bind_double(stmt_, i, v);
  return *this;
}
// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
Statement& Statement::Bind(int i, std::string_view v) {
  ::sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
Statement& Statement::BindBlob(int i, std::string_view bytes) {
  ::sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::BindNull(int i) {
  ::sqlite3_bind_null(stmt_, i);
  return *this;
}

Result<bool> Statement::Step() {
  const int rc = ::sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset, while the connection still holds its message. After the
  // reset the statement can be run again.
  Error e = conn_->fail("query", rc);
  ::sqlite3_reset(stmt_);
  return Fail(std::move(e));
}

// Rows are dropped. The reset comes on failure too, so no lock stays held by a half-read
// statement; bound values remain until Prepared hands the statement out again.
Status Statement::Run() {
  auto step = Step();
  while (step && *step) step = Step();
  Reset();
  if (!step) return Fail(step.error());
  return {};
}

void Statement::Reset() { ::sqlite3_reset(stmt_); }

bool Statement::IsNull(int col) const { return ::sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Statement::Int(int col) const { return ::sqlite3_column_int64(stmt_, col); }
double Statement::Real(int col) const { return ::sqlite3_column_double(stmt_, col); }
std::string_view Statement::Text(int col) const {
  // The text is fetched before its length: the fetch may convert the value, and the byte count
  // must be that of the converted form.
  const auto* p = reinterpret_cast<const char*>(::sqlite3_column_text(stmt_, col));
  if (p == nullptr) return {};
  return {p, static_cast<size_t>(::sqlite3_column_bytes(stmt_, col))};
}

std::string_view Statement::Blob(int col) const {
  const auto* p = static_cast<const char*>(::sqlite3_column_blob(stmt_, col));
  // A zero-length blob also comes back as a null pointer, so it looks the same as NULL here;
  // IsNull tells them apart.
  if (p == nullptr) return {};
  return {p, static_cast<size_t>(::sqlite3_column_bytes(stmt_, col))};
}

Database::Database(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}
// The source is left without a Conn: it may only be destroyed or assigned to.
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

const std::string& Database::path() const { return conn_->path; }
bool Database::Damaged() const { return conn_->damaged; }

void Database::SetWarn(std::function<void(const std::string&)> warn) {
  conn_->options.warn = std::move(warn);
}

// The null test covers a connection closed by MoveAside. The inode shows a file swapped at the
// same path, and checkPlaces runs again because a sidecar may have been replaced since Open.
bool Database::Current() const {
  struct stat st {};
  return conn_->db != nullptr && !conn_->damaged && ::lstat(conn_->path.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && st.st_ino == conn_->inode && checkPlaces(conn_->path).has_value();
}

// Two users of the same text share one cursor: asking for it again while its rows are still being
// read restarts it and clears its values. Only the first statement in the text is compiled.
Result<Statement*> Database::Prepared(std::string_view sql) {
  auto it = conn_->prepared.find(std::string(sql));
  if (it != conn_->prepared.end()) {
    ::sqlite3_reset(it->second->stmt_);
    ::sqlite3_clear_bindings(it->second->stmt_);
    return it->second.get();
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = ::sqlite3_prepare_v3(conn_->db, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // Fixed text that does not prepare on a file of our schema version: its tables are not the
    // ones our migrations made, and it is as good as damaged.
    if ((rc & 0xFF) == SQLITE_ERROR) conn_->damaged = true;
    return Fail(conn_->fail("prepare", rc));
  }
  auto owned = std::unique_ptr<Statement>(new Statement(conn_.get(), stmt));
  Statement* out = owned.get();
  conn_->prepared.emplace(std::string(sql), std::move(owned));
  return out;
}

Status Database::Exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view doesn't promise.
  const std::string text(sql);
  const int rc = ::sqlite3_exec(conn_->db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Fail(conn_->fail("write", rc));
  return {};
}

Status Database::Transaction(const std::function<Status()>& body) {
  // IMMEDIATE takes the write lock at the start, so what the body reads can't be changed by
  // another writer before it writes. If the lock isn't had within the busy timeout, the body
  // doesn't run. Transactions don't nest.
  if (auto st = Exec("BEGIN IMMEDIATE"); !st) return st;
  Status st = body();
  if (st) st = Exec("COMMIT");
  // Covers a failed COMMIT as well, which can leave the transaction open. The result is ignored
  // because SQLite may have rolled back by itself, and the first error is the one to report.
  if (!st) (void)Exec("ROLLBACK");
  return st;
}

// -1 means the version could not be read; 0 is a file that no migration has stamped.
int Database::SchemaVersion() {
  auto q = Prepared("PRAGMA user_version");
  if (!q) return -1;
  auto row = (*q)->Step();
  const int v = row && *row ? static_cast<int>((*q)->Int(0)) : -1;
  (*q)->Reset();
  return v;
}

void Database::MoveAside(std::string_view why) {
  const std::string path = conn_->path;
  // Closed before the rename, so SQLite no longer holds the file. A clean close may fold the log
  // into the database and delete it, which is why a missing -wal below is no error.
  conn_->close();
  const int64_t now = conn_->options.now ? conn_->options.now() : ::time(nullptr);
  const time_t t = static_cast<time_t>(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::string aside;
  // The first try has no number; if that name is taken, the second ends in "-2.bak", and so on.
  for (int n = 1; n < 100; ++n) {
    aside = n == 1 ? fmt::format("{}.{}.bak", path, stamp)
                   : fmt::format("{}.{}-{}.bak", path, stamp, n);
    // Never over an earlier one.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) break;
    // Only a taken name is worth another try. On other errors the file stays where it is, and the
    // second round of Open fails if it still can't use it.
    if (errno != EEXIST) {
      // The callback is optional, and calling an empty std::function would throw.
      if (conn_->options.warn) {
        conn_->options.warn(fmt::format("{} {}, and could not be moved aside: {}", path, why,
                                        fsys::ErrnoText(errno)));
      }
      return;
    }
  }
  // The log belongs to the file it was written for; the shared-memory index is rebuilt.
  (void)::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
  (void)::unlink((path + "-shm").c_str());
  if (conn_->options.warn) {
    conn_->options.warn(fmt::format(
        "{} {}: moved aside as {}, and built again from the activity files", path, why, aside));
  }
}

namespace {

// Ours and Fresh go on to the migrations; Foreign and Newer are moved aside.
enum class Verdict { Ours, Fresh, Foreign, Newer };

}  // namespace

Result<Database> Database::Open(const std::string& dataDir, const Options& options) {
  const std::string path = fsys::Join(dataDir, kDatabaseFileName);
  const int latest = latestVersion();
  // A second round only after a file was moved aside.
  for (int round = 0; round < 2; ++round) {
    // Checked in each round, before anything opens the path.
    if (auto st = checkPlaces(path); !st) {
      if (options.warn) options.warn(st.error().Text());
      return Fail(st.error());
    }
    // Made private before SQLite makes it (with the umask's mode); its log files take the
    // same mode.
    if (const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        fd >= 0) {
      ::close(fd);
    }
    auto conn = std::make_unique<Conn>();
    // Set before the open, so that a failure can name the file.
    conn->path = path;
    conn->options = options;
    const int rc = ::sqlite3_open_v2(
        path.c_str(), &conn->db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    if (rc != SQLITE_OK) return Fail(conn->fail("open", rc));
    ::sqlite3_busy_timeout(conn->db, options.busyTimeoutMs);
    Database db(std::move(conn));

    // Gives 0 when there is no row. The reset ends the read, which would otherwise hold a lock
    // against the journal mode change and the migration.
    auto readInt = [&db](std::string_view sql) -> Result<int64_t> {
      auto q = db.Prepared(sql);
      if (!q) return Fail(q.error());
      auto row = (*q)->Step();
      if (!row) return Fail(row.error());
      const int64_t v = *row ? (*q)->Int(0) : 0;
      (*q)->Reset();
      return v;
    };
    auto app = readInt("PRAGMA application_id");
    // A failed first read is carried into `version`, so one test covers both and `*app` can be
    // read after it.
    auto version = app ? readInt("PRAGMA user_version") : Result<int64_t>(Fail(app.error()));
    if (!version) {
      if (db.Damaged() && round == 0) {
        db.MoveAside("is not a database");
        continue;
      }
      return Fail(version.error());
    }
    Verdict verdict = Verdict::Ours;
    // Both numbers are 0 in a new empty file, but also in a database whose maker never set them;
    // the table count separates the two. With app 0 and version 3 the file is Foreign without
    // counting.
    if (*app == 0 && *version == 0) {
      auto tables = readInt("SELECT count(*) FROM sqlite_schema");
      if (!tables) {
        if (db.Damaged() && round == 0) {
          db.MoveAside("is damaged");
          continue;
        }
        return Fail(tables.error());
      }
      verdict = *tables == 0 ? Verdict::Fresh : Verdict::Foreign;
    } else if (*app != kApplicationId) {
      verdict = Verdict::Foreign;
    } else if (*version > latest) {
      verdict = Verdict::Newer;
    }
    if (verdict == Verdict::Foreign || verdict == Verdict::Newer) {
      // A second unusable file, or one that could not be moved, ends in an error instead of
      // another move.
      if (round > 0) return Fail(fmt::format("{}: not a database of this version", path));
      db.MoveAside(
          verdict == Verdict::Foreign
              ? "was made by another program"
              : fmt::format("is of a newer schema ({}, this version knows {})", *version, latest));
      continue;
    }
    // Both are kept in the file or the connection; a read-only file keeps what it has.
    (void)db.Exec("PRAGMA journal_mode=WAL");
    (void)db.Exec("PRAGMA synchronous=NORMAL");
    // With latest at 4, a file at 2 runs steps 3 and 4 and is then stamped 4; a file already at 4
    // takes no write lock here.
    if (*version < latest) {
      // Another process may be migrating too: the version is read again inside the lock.
      auto st = db.Transaction([&]() -> Status {
        // If another process finished first, this gives the latest version and the loop skips
        // every step.
        auto now = readInt("PRAGMA user_version");
        if (!now) return Fail(now.error());
        for (const Migration& m : Migrations()) {
          if (m.version <= *now) continue;
          if (auto run = db.Exec(m.sql); !run) return run;
        }
        // Constants of this program, not outside input.
        return db.Exec(fmt::format("PRAGMA application_id = {}; PRAGMA user_version = {}",
                                   kApplicationId, latest));
      });
      if (!st) {
        // A step that fails with an ordinary SQL error doesn't count as damage: Open fails and the
        // file stays in place.
        if (db.Damaged() && round == 0) {
          db.MoveAside("is damaged");
          continue;
        }
        return Fail(st.error());
      }
    }
    // Recorded for Current(), which compares it with the file then at the path.
    if (struct stat st{}; ::lstat(path.c_str(), &st) == 0) db.conn_->inode = st.st_ino;
    return db;
  }
  return Fail(fmt::format("{}: no usable database", path));
}

}  // namespace pacedeck::storage
