/*
 * Exercises the pacedeck.db connection against real files in a temporary directory. The fixture
 * gives each test the same options: a short lock wait, a fixed clock and a warning hook that
 * collects into a vector. The tests open the database through them, then look at both sides of the
 * result: what SQL reads back and what is left on disk or was warned about. The fixed clock is
 * what lets a test write out the exact name of a file moved aside.
 */
#include "internal/storage/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/support/files.h"

namespace pacedeck::storage {
namespace {

namespace fs = std::filesystem;
using tether::Fail;
using tether::Status;

class DatabaseTest : public ::testing::Test {
 protected:
  // The warn hook captures the fixture, so a database opened with these options must go before it
  // does; here each one is a local of a test body.
  Database::Options options() {
    Database::Options o;
    o.busyTimeoutMs = 50;
    o.now = [] { return int64_t{1714550400}; };  // 2024-05-01 08:00:00 UTC
    o.warn = [this](const std::string& w) { warned_.push_back(w); };
    return o;
  }
  std::string path() const { return tmp_ / "pacedeck.db"; }
  testsupport::TempDir tmp_;
  std::vector<std::string> warned_;
};

TEST_F(DatabaseTest, ANewDatabaseGetsTheWholeSchemaInWalMode) {
  auto db = Database::Open(tmp_.path(), options());
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  // Compared with the last step of the list, not a literal number, so a new schema step needs no
  // change here.
  EXPECT_EQ(db->SchemaVersion(), Migrations().back().version);
  auto mode = db->Prepared("PRAGMA journal_mode");
  ASSERT_TRUE(mode.has_value());
  // The inner star opens the prepared statement, the outer one the result of Step: true means
  // there is a row to read.
  ASSERT_TRUE(*(*mode)->Step());
  EXPECT_EQ((*mode)->Text(0), "wal");
  // Opened again, beside the first connection, nothing is migrated twice.
  auto again = Database::Open(tmp_.path(), options());
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(again->SchemaVersion(), Migrations().back().version);
  EXPECT_TRUE(warned_.empty());
}

TEST_F(DatabaseTest, ValuesAreBoundNeverPastedAndTransactionsRollBack) {
  auto db = Database::Open(tmp_.path(), options());
  ASSERT_TRUE(db.has_value());
  // A TEMP table belongs to this connection alone, so the schema of pacedeck.db stays as it was
  // migrated.
  ASSERT_TRUE(db->Exec("CREATE TEMP TABLE t (x TEXT)"));
  const std::string nasty = "it's'); DROP TABLE activity_files; --\n\x01";
  auto insert = db->Prepared("INSERT INTO t (x) VALUES (?1)");
  ASSERT_TRUE(insert.has_value());
  ASSERT_TRUE((*insert)->Bind(1, std::string_view(nasty)).Run());
  // A failed body undoes its writes.
  auto st = db->Transaction([&]() -> Status {
    if (auto run =
            (*db->Prepared("INSERT INTO t (x) VALUES (?1)"))->Bind(1, std::string_view("b")).Run();
        !run)
      return run;
    // Reached only once the insert of "b" has succeeded, so there is a written row for the
    // rollback to undo.
    return Fail("stopped");
  });
  EXPECT_FALSE(st.has_value());
  auto all = db->Prepared("SELECT x FROM t");
  ASSERT_TRUE(all.has_value());
  ASSERT_TRUE(*(*all)->Step());
  EXPECT_EQ((*all)->Text(0), nasty);
  // A second row here would be the "b" that the failed transaction wrote.
  EXPECT_FALSE(*(*all)->Step());
  auto tables = db->Prepared("SELECT count(*) FROM sqlite_schema WHERE name = 'activity_files'");
  ASSERT_TRUE(*(*tables)->Step());
  // Had the bound text run as SQL, the table would be gone and the count 0.
  EXPECT_EQ((*tables)->Int(0), 1);
}

TEST_F(DatabaseTest, AFileMovedAsideNeverReplacesAnEarlierOne) {
  // Takes the very name the fixed clock leads to, which forces the "-2" name checked below.
  const std::string earlier = tmp_.Write("pacedeck.db.20240501T080000Z.bak", "an earlier one");
  tmp_.Write("pacedeck.db", std::string(3000, 'x'));
  auto db = Database::Open(tmp_.path(), options());
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  EXPECT_EQ(testsupport::ReadFile(earlier), "an earlier one");
  const std::string aside = tmp_ / "pacedeck.db.20240501T080000Z-2.bak";
  EXPECT_EQ(testsupport::ReadFile(aside), std::string(3000, 'x'));
  ASSERT_EQ(warned_.size(), 1u);
  EXPECT_EQ(warned_[0], path() + " is not a database: moved aside as " + aside +
                            ", and built again from the activity files");
  EXPECT_EQ(db->SchemaVersion(), Migrations().back().version);
}

TEST_F(DatabaseTest, SpecialFilesInItsPlacesAreRefusedAtOnce) {
  // Opening a FIFO can block until its other end is opened, so a plain open of any of these places
  // could hang the test.
  for (const char* place : {"pacedeck.db", "pacedeck.db-wal", "pacedeck.db-shm"}) {
    SCOPED_TRACE(place);
    // All three are cleared each round, or the FIFO of the round before would still be there to be
    // refused first.
    fs::remove_all(tmp_ / "pacedeck.db");
    fs::remove_all(tmp_ / "pacedeck.db-wal");
    fs::remove_all(tmp_ / "pacedeck.db-shm");
    ASSERT_EQ(::mkfifo((tmp_ / place).c_str(), 0600), 0);
    warned_.clear();
    auto db = Database::Open(tmp_.path(), options());
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().Text(), (tmp_ / place) +
                                     " is not a regular file: left alone, and the "
                                     "activities are read from their files until it is removed");
    EXPECT_EQ(warned_.size(), 1u);
  }
}

}  // namespace
}  // namespace pacedeck::storage
