/*
 * Tests the health store through its public interface on SQLite files in temporary directories.
 * Batches are built by one helper with a fixed fetch time, stored with Put and read back with
 * Range and Covered. Between them the tests cover what survives reopening, what a later batch
 * replaces, text full of SQL characters and a directory that cannot be written.
 */
#include "internal/storage/health_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/support/files.h"

namespace pacedeck::storage {
namespace {

HealthBatch Batch(std::string kind, std::map<std::string, bool> days, std::vector<HealthRow> rows) {
  HealthBatch b;
  b.kind = std::move(kind);
  b.days = std::move(days);
  b.rows = std::move(rows);
  b.fetchedAt = 1700000000;
  return b;
}

TEST(HealthStore, KeepsRowsAndCoverageAcrossReopening) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/health.db";
  {
    auto store = OpenHealthStore(path);
    ASSERT_TRUE(store) << store.error().Text();
    // February 28 is covered without a row, the 29th has one, and March 1 has a row but is not
    // covered.
    ASSERT_TRUE(
        (*store)->Put(Batch("sleep", {{"2024-02-28", false}, {"2024-02-29", true}},
                            {HealthRow::Figure("2024-02-29", "sleep_s", 27000.0, R"({"a":1})"),
                             // outside the days the answer covered: dropped
                             HealthRow::Figure("2024-03-01", "sleep_s", 1.0, "")})));
    ASSERT_TRUE((*store)->SetSetting("health_from", "2024-02-01"));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto store = OpenHealthStore(path);
  ASSERT_TRUE(store);
  auto rows = (*store)->Range("2024-02-01", "2024-03-31");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].day, "2024-02-29");
  EXPECT_TRUE((*rows)[0].provisional);
  EXPECT_EQ((*rows)[0].fetchedAt, 1700000000);
  EXPECT_EQ((*rows)[0].raw, R"({"a":1})");
  auto covered = (*store)->Covered("sleep", "2024-02-01", "2024-03-31");
  ASSERT_TRUE(covered);
  // The day without data is covered but has no row: absent, not zero.
  EXPECT_EQ(*covered, (std::map<std::string, bool>{{"2024-02-28", false}, {"2024-02-29", true}}));
  EXPECT_EQ((*store)->Setting("health_from").value(), std::optional<std::string>("2024-02-01"));
  // value() would throw on an error, so this also shows that an unknown key is not a failure.
  EXPECT_EQ((*store)->Setting("other").value(), std::nullopt);
}

TEST(HealthStore, ASettledAnswerReplacesTheProvisionalDayOfItsKindOnly) {
  testsupport::TempDir dir;
  auto store = OpenHealthStore(dir.path() + "/health.db");
  ASSERT_TRUE(store);
  auto& s = **store;
  ASSERT_TRUE(s.Put(Batch("steps", {{"2024-03-01", true}},
                          {HealthRow::Figure("2024-03-01", "steps", 100.0, ""),
                           HealthRow::Figure("2024-03-01", "step_goal", 8000.0, "")})));
  // The same day under another kind, which the second "steps" batch must leave alone.
  ASSERT_TRUE(s.Put(Batch("stress", {{"2024-03-01", true}},
                          {HealthRow::Figure("2024-03-01", "stress_avg", 30.0, "")})));
  // The settled answer no longer has a goal: the stale one goes, stress stays.
  ASSERT_TRUE(s.Put(Batch("steps", {{"2024-03-01", false}},
                          {HealthRow::Figure("2024-03-01", "steps", 9000.0, "")})));
  auto rows = s.Range("2024-03-01", "2024-03-01");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Rows of one day come by metric name, and "steps" sorts before "stress_avg" because e comes
  // before r.
  EXPECT_EQ((*rows)[0].metric, "steps");
  EXPECT_EQ((*rows)[0].value, 9000.0);
  EXPECT_FALSE((*rows)[0].provisional);
  EXPECT_EQ((*rows)[1].metric, "stress_avg");
  // Settling steps does not settle stress: each row keeps the flag of the batch that wrote it.
  EXPECT_TRUE((*rows)[1].provisional);
}

TEST(HealthStore, TextWithQuotesIsStoredAsIs) {
  testsupport::TempDir dir;
  auto store = OpenHealthStore(dir.path() + "/health.db");
  ASSERT_TRUE(store);
  const std::string odd = "x'); DROP TABLE health_rows; --";
  // The text goes in as kind, metric, text and raw at once, so it passes through the delete, the
  // coverage and the row insert.
  ASSERT_TRUE((*store)->Put(
      Batch(odd, {{"2024-03-01", false}}, {HealthRow::Qualifier("2024-03-01", odd, odd, odd)})));
  auto rows = (*store)->Range("2024-03-01", "2024-03-01");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].text, odd);
  EXPECT_EQ((*rows)[0].value, std::nullopt);
}

TEST(HealthStore, AFileThatCannotBeWrittenFailsToOpen) {
  testsupport::TempDir dir;
  // Mode 0500 lets the owner enter and list the directory but create nothing in it, so SQLite
  // cannot make the file.
  ASSERT_EQ(::mkdir((dir.path() + "/ro").c_str(), 0500), 0);
  // Root is not held back by permission bits, so the open would succeed there.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  EXPECT_FALSE(OpenHealthStore(dir.path() + "/ro/health.db"));
}

}  // namespace
}  // namespace pacedeck::storage
