#pragma once
// pacedeck.db, the database of what pacedeck derives from its files (SQLite, WAL mode). The
// files stay the source of truth: a database that is missing, damaged, from a newer schema or
// not ours is moved aside and built again from them, and where none can be had the store
// works from the files alone.
//
// One connection per thread: open a Database where it is used and let it go after. Every
// table lives in the migration list (schema.cpp); a feature adds its tables by appending a
// step there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tether/errors/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pacedeck::storage {

inline constexpr std::string_view kDatabaseFileName = "pacedeck.db";

// A prepared statement; parameters are bound by position (from 1), columns read from 0. The
// texts a row gives stay valid until the next Step or Reset.
class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& Bind(int i, int64_t v);
  Statement& Bind(int i, double v);
  Statement& Bind(int i, std::string_view v);
  Statement& BindNull(int i);
  Statement& BindBlob(int i, std::string_view bytes);
  // True while there is a row to read; false when done.
  tether::Result<bool> Step();
  // Steps to the end (a statement that gives no rows) and resets.
  tether::Status Run();
  void Reset();

  bool IsNull(int col) const;
  int64_t Int(int col) const;
  double Real(int col) const;
  std::string_view Text(int col) const;
  std::string_view Blob(int col) const;

 private:
  friend class Database;
  struct Conn;
  Statement(Conn* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
  Conn* conn_;
  sqlite3_stmt* stmt_;
};

class Database {
 public:
  struct Options {
    // How long a statement waits for another connection's write before it fails.
    int busyTimeoutMs = 2000;
    // Seconds since the epoch, for the name a moved-aside file gets.
    std::function<int64_t()> now;
    // Told why a database file was moved aside or refused.
    std::function<void(const std::string&)> warn;
  };

  // <dataDir>/pacedeck.db, created or brought to the current schema. A file there that is not
  // a database of ours, or is from a newer schema, is moved aside as pacedeck.db.<time>.bak
  // and a new one made. A link, a pipe or a directory in its place (or in the place of its
  // -wal or -shm file) is refused and left alone. Fails where no usable database can be had
  // (refused, a read-only directory, locked past the timeout): callers then work from the
  // files.
  static tether::Result<Database> Open(const std::string& dataDir, const Options& options);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // A statement prepared once per connection and kept: the same text gives the same object,
  // reset. `sql` is fixed program text; every value goes in as a bound parameter.
  tether::Result<Statement*> Prepared(std::string_view sql);
  // Runs fixed text without parameters (several statements allowed).
  tether::Status Exec(std::string_view sql);
  // Runs `body` in one write transaction: committed when it succeeds, rolled back otherwise.
  tether::Status Transaction(const std::function<tether::Status()>& body);

  // The schema version the file holds (PRAGMA user_version).
  int SchemaVersion();
  // Whether the last failure said the file is damaged: callers then MoveAside and start over.
  bool Damaged() const;
  // Whether the connection is still good for another step: open, not damaged, and its file
  // still the one at the path (not moved aside or replaced by another process meanwhile).
  bool Current() const;
  // Where MoveAside reports from now on.
  void SetWarn(std::function<void(const std::string&)> warn);
  // Closes the connection and moves the file (and its write-ahead log) aside as
  // pacedeck.db.<time>.bak; the next Open makes a new one.
  void MoveAside(std::string_view why);

  const std::string& path() const;

 private:
  using Conn = Statement::Conn;
  explicit Database(std::unique_ptr<Conn> conn);
  std::unique_ptr<Conn> conn_;
};

// One step of the schema: run once, in order, in the transaction that raises user_version to
// `version`.
struct Migration {
  int version;
  std::string_view sql;
};
// Every step, oldest first (schema.cpp).
std::span<const Migration> Migrations();

}  // namespace pacedeck::storage
