/*
 * Keeps daily health figures in one SQLite file, with a separate table of which days were asked
 * for. OpenHealthStore creates the file, opens it and brings its schema up to date before handing
 * the store out. Put wraps PutLocked in a transaction that clears the kind's old rows, marks the
 * days as covered and inserts the new rows. The reading methods prepare a statement per call on
 * the shared connection and finalize it on return. Days are compared as text, so the ranges rely
 * on the YYYY-MM-DD form.
 */
#include "internal/storage/health_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <utility>

namespace pacedeck::storage {
namespace {

// Each step of the schema once, in order; the file's user_version says how many were applied.
constexpr const char* kMigrations[] = {
    "CREATE TABLE health_rows ("
    " day TEXT NOT NULL, metric TEXT NOT NULL, kind TEXT NOT NULL, value REAL,"
    " text TEXT NOT NULL DEFAULT '', provisional INTEGER NOT NULL, fetched_at INTEGER NOT NULL,"
    " raw TEXT NOT NULL, PRIMARY KEY (day, metric));"
    "CREATE TABLE health_fetched ("
    " kind TEXT NOT NULL, day TEXT NOT NULL, provisional INTEGER NOT NULL,"
    " fetched_at INTEGER NOT NULL, PRIMARY KEY (kind, day));"
    "CREATE TABLE health_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
};

// sqlite3_close refuses while a statement is still open, so every Stmt must be gone before its
// connection; here they are locals of the methods.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// SQLite's message describes the latest call on the connection, so this must run before anything
// else uses it.
tether::Error DbError(sqlite3* db, const std::string& what) {
  return tether::Error::New("health store: " + what + ": " + sqlite3_errmsg(db));
}

class SqliteHealthStore : public HealthStore {
 public:
  explicit SqliteHealthStore(Db db) : db_(std::move(db)) {}

  // Runs every statement in the string, which is how one migration step can create several tables.
  // SQLite allocates the message, so it is copied and then freed with sqlite3_free.
  tether::Status Exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string text = msg != nullptr ? msg : "failed";
      sqlite3_free(msg);
      return tether::Fail("health store: " + text);
    }
    return {};
  }

  tether::Result<Stmt> Prepare(const char* sql) const {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &s, nullptr) != SQLITE_OK)
      return tether::Fail(DbError(db_.get(), "prepare"));
    return Stmt(s);
  }

  // Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite take its own copy, so the string
  // need not live until the step.
  static void Bind(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }

  // A new file has user_version 0, so step 0 runs and sets it to 1; the next opening finds 1 of 1
  // applied and runs nothing. A version above the count also runs nothing.
  tether::Status Migrate() {
    auto version = Prepare("PRAGMA user_version");
    if (!version) return tether::Fail(version.error());
    int applied = 0;
    if (sqlite3_step(version->get()) == SQLITE_ROW) applied = sqlite3_column_int(version->get(), 0);
    // Finalized here so that no read is still open on the connection when the steps begin to
    // write.
    version->reset();
    const int total = static_cast<int>(std::size(kMigrations));
    for (int i = applied; i < total; ++i) {
      if (auto st = Exec("BEGIN IMMEDIATE"); !st) return st;
      auto st = Exec(kMigrations[i]);
      if (st) st = Exec(("PRAGMA user_version = " + std::to_string(i + 1)).c_str());
      if (!st) {
        (void)Exec("ROLLBACK");
        return st;
      }
      if (auto c = Exec("COMMIT"); !c) return c;
    }
    return {};
  }

  tether::Status Put(const HealthBatch& batch) override {
    // IMMEDIATE takes the write lock now, so waiting for another writer happens before any row is
    // touched.
    if (auto st = Exec("BEGIN IMMEDIATE"); !st) return st;
    // The error text is already in the status, so the ROLLBACK below cannot overwrite it.
    auto st = PutLocked(batch);
    if (!st) {
      (void)Exec("ROLLBACK");
      return st;
    }
    return Exec("COMMIT");
  }

  // Must run inside the transaction of Put, since a failure halfway returns with the deletes
  // already made.
  tether::Status PutLocked(const HealthBatch& b) {
    // Deletes by kind and day, not by metric, so a metric missing from the new answer goes too. A
    // day without rows in the batch ends up covered but empty.
    auto del = Prepare("DELETE FROM health_rows WHERE kind = ?1 AND day = ?2");
    auto cover = Prepare(
        "INSERT INTO health_fetched (kind, day, provisional, fetched_at) VALUES (?1, ?2, ?3, ?4)"
        " ON CONFLICT (kind, day) DO UPDATE SET provisional = excluded.provisional,"
        " fetched_at = excluded.fetched_at");
    // The key is day and metric without the kind, so of two rows with the same pair the later one
    // stays.
    auto put = Prepare(
        "INSERT OR REPLACE INTO health_rows"
        " (day, metric, kind, value, text, provisional, fetched_at, raw)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!del) return tether::Fail(del.error());
    if (!cover) return tether::Fail(cover.error());
    if (!put) return tether::Fail(put.error());
    for (const auto& [day, provisional] : b.days) {
      for (sqlite3_stmt* s : {del->get(), cover->get()}) {
        // SQLite rejects new bindings on a statement that was stepped and not reset; resetting one
        // that has not run yet does nothing.
        sqlite3_reset(s);
        Bind(s, 1, b.kind);
        Bind(s, 2, day);
      }
      sqlite3_bind_int(cover->get(), 3, provisional ? 1 : 0);
      sqlite3_bind_int64(cover->get(), 4, b.fetchedAt);
      for (sqlite3_stmt* s : {del->get(), cover->get()}) {
        if (sqlite3_step(s) != SQLITE_DONE) return tether::Fail(DbError(db_.get(), "write"));
      }
    }
    for (const HealthRow& r : b.rows) {
      if (!b.days.contains(r.day)) continue;  // outside what the answer was asked for
      sqlite3_stmt* s = put->get();
      sqlite3_reset(s);
      Bind(s, 1, r.day);
      Bind(s, 2, r.metric);
      Bind(s, 3, b.kind);
      // NULL keeps "no figure" apart from a measured 0, and Range turns it back into an empty
      // optional.
      if (r.value)
        sqlite3_bind_double(s, 4, *r.value);
      else
        sqlite3_bind_null(s, 4);
      Bind(s, 5, r.text);
      // The flag and the fetch time come from the batch; those in the row itself are ignored. at()
      // cannot throw, since rows of other days were skipped above.
      sqlite3_bind_int(s, 6, b.days.at(r.day) ? 1 : 0);
      sqlite3_bind_int64(s, 7, b.fetchedAt);
      Bind(s, 8, r.raw);
      if (sqlite3_step(s) != SQLITE_DONE) return tether::Fail(DbError(db_.get(), "write"));
    }
    return {};
  }

  // Text order matches calendar order in this form: "2024-02-29" sorts before "2024-03-01". A
  // `from` after `to` gives an empty list.
  tether::Result<std::vector<HealthRow>> Range(const std::string& from,
                                               const std::string& to) const override {
    auto q = Prepare(
        "SELECT day, metric, value, text, provisional, fetched_at, raw FROM health_rows"
        " WHERE day >= ?1 AND day <= ?2 ORDER BY day, metric");
    if (!q) return tether::Fail(q.error());
    Bind(q->get(), 1, from);
    Bind(q->get(), 2, to);
    std::vector<HealthRow> out;
    int rc;
    while ((rc = sqlite3_step(q->get())) == SQLITE_ROW) {
      sqlite3_stmt* s = q->get();
      HealthRow r;
      r.day = Text(s, 0);
      r.metric = Text(s, 1);
      // The type is checked first because SQLite reads a NULL as 0.0.
      if (sqlite3_column_type(s, 2) != SQLITE_NULL) r.value = sqlite3_column_double(s, 2);
      r.text = Text(s, 3);
      r.provisional = sqlite3_column_int(s, 4) != 0;
      r.fetchedAt = sqlite3_column_int64(s, 5);
      r.raw = Text(s, 6);
      out.push_back(std::move(r));
    }
    // The loop also ends on an error, and then the rows gathered so far are dropped, not passed
    // off as the whole range.
    if (rc != SQLITE_DONE) return tether::Fail(DbError(db_.get(), "read"));
    return out;
  }

  // Reads the coverage table, not the rows, so a day that was fetched and had no data still
  // appears.
  tether::Result<std::map<std::string, bool>> Covered(const std::string& kind,
                                                      const std::string& from,
                                                      const std::string& to) const override {
    auto q = Prepare(
        "SELECT day, provisional FROM health_fetched WHERE kind = ?1 AND day >= ?2 AND day <= ?3");
    if (!q) return tether::Fail(q.error());
    Bind(q->get(), 1, kind);
    Bind(q->get(), 2, from);
    Bind(q->get(), 3, to);
    std::map<std::string, bool> out;
    int rc;
    while ((rc = sqlite3_step(q->get())) == SQLITE_ROW)
      out[Text(q->get(), 0)] = sqlite3_column_int(q->get(), 1) != 0;
    if (rc != SQLITE_DONE) return tether::Fail(DbError(db_.get(), "read"));
    return out;
  }

  // A missing key is a success holding an empty optional; an error means the read itself failed.
  tether::Result<std::optional<std::string>> Setting(const std::string& key) const override {
    auto q = Prepare("SELECT value FROM health_settings WHERE key = ?1");
    if (!q) return tether::Fail(q.error());
    Bind(q->get(), 1, key);
    const int rc = sqlite3_step(q->get());
    if (rc == SQLITE_ROW) return std::optional<std::string>(Text(q->get(), 0));
    if (rc != SQLITE_DONE) return tether::Fail(DbError(db_.get(), "read"));
    return std::optional<std::string>();
  }

  tether::Status SetSetting(const std::string& key, const std::string& value) override {
    auto q = Prepare("INSERT OR REPLACE INTO health_settings (key, value) VALUES (?1, ?2)");
    if (!q) return tether::Fail(q.error());
    Bind(q->get(), 1, key);
    Bind(q->get(), 2, value);
    if (sqlite3_step(q->get()) != SQLITE_DONE) return tether::Fail(DbError(db_.get(), "write"));
    return {};
  }

 private:
  // The text is fetched before its length, since that call may convert the value and change the
  // byte count. A NULL column becomes an empty string.
  static std::string Text(sqlite3_stmt* s, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, col)))
                        : std::string();
  }

  Db db_;
};

}  // namespace

// The 0600 applies only to a file created here; an existing one keeps its mode. A failure to
// create it is passed over, as SQLite's own open comes next and reports it.
tether::Result<std::unique_ptr<HealthStore>> OpenHealthStore(const std::string& path) {
  // Personal data: made owner-only before SQLite creates it (its journals take its mode).
  if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Owned before the result is checked, because SQLite usually returns a handle even when opening
  // fails and it must still be closed.
  Db db(raw);
  if (rc != SQLITE_OK) {
    return tether::Fail("cannot open " + path + ": " +
                        (raw != nullptr ? sqlite3_errmsg(raw) : "out of memory"));
  }
  // Set before Migrate, so that its BEGIN IMMEDIATE already waits up to five seconds for another
  // process.
  sqlite3_busy_timeout(db.get(), 5000);
  auto store = std::make_unique<SqliteHealthStore>(std::move(db));
  if (auto st = store->Migrate(); !st) return tether::Fail(st.error());
  return std::unique_ptr<HealthStore>(std::move(store));
}

}  // namespace pacedeck::storage
