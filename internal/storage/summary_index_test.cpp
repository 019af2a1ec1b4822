#include "internal/storage/summary_index.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "internal/storage/activities.h"
#include "internal/storage/summary_index_detail.h"
#include "testing/support/files.h"

namespace pacedeck::storage {
namespace {

namespace fs = std::filesystem;
namespace types = tether::types;
using models::Activity;

Activity activity(int i) {
  Activity a;
  a.ID = std::to_string(1000 + i);
  a.Name = "Run " + std::to_string(i);
  a.Type = i % 2 ? "running" : "cycling";
  EXPECT_TRUE(types::Time::FromCivil(2024, 1 + i % 12, 1 + i % 28, 6, i % 60, 0, 0, 3600, a.Date));
  a.Duration = (1800 + i) * types::kSecond;
  a.Distance = 5000.5 + i;
  a.Calories = 300 + i;
  a.Metrics.AvgPace = 360.25;
  a.Metrics.AvgHeartRate = 140 + i % 20;
  // The three stored meanings of a series: not fetched, fetched but absent, present.
  if (i % 3 == 1) a.Metrics.HeartRateData = std::vector<double>{};
  if (i % 3 == 2) a.Metrics.HeartRateData = std::vector<double>{120, 130.5, 141};
  if (i % 2 == 0) a.Metrics.ElevationData = std::vector<double>{10, 11};
  return a;
}

// Time stamps well in the past: the index trusts them at once.
constexpr timespec kPast{1600000000, 123456789};

void setTime(const std::string& path, timespec t) {
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> idsOf(const SummaryList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.size(); ++i) out.emplace_back(list.ID(i));
  return out;
}

class SummaryIndexTest : public ::testing::Test {
 public:
  std::string dir() const { return tmp_ / "data/activities"; }
  std::string indexPath() const { return tmp_ / "data/activities.index"; }
  // Written as Save writes it, without Save's flush to disk.
  std::string write(const std::string& name, const Activity& a, timespec t = kPast) {
    const std::string path = dir() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << *models::MarshalActivity(a, true);
    setTime(path, t);
    return path;
  }
  void fill(int n) {
    for (int i = 0; i < n; ++i) write(fmt::format("2024-a-{:03d}.json", i), activity(i));
    write("broken.json", activity(0), kPast);
    std::ofstream(dir() + "/broken.json", std::ios::trunc) << "{\"ID\": 5";
    setTime(dir() + "/broken.json", kPast);
    std::ofstream(dir() + "/notes.txt") << "not an activity";
  }
  // The summaries must be LoadAll's activities, in its order, without their series.
  void expectMatchesFiles() {
    auto all = store_.LoadAll();
    ASSERT_TRUE(all.has_value()) << all.error().Text();
    auto sums = store_.LoadSummaries();
    ASSERT_TRUE(sums.has_value()) << sums.error().Text();
    ASSERT_EQ(sums->size(), all->size());
    auto packed = store_.ReadSummaries(SummaryCheck::EveryFile);
    ASSERT_TRUE(packed.has_value()) << packed.error().Text();
    const SummaryList& rows = packed->list;
    ASSERT_EQ(rows.size(), all->size());
    for (size_t i = 0; i < all->size(); ++i) {
      SCOPED_TRACE((*all)[i].Name);
      const ActivitySummary& s = (*sums)[i];
      Activity want = (*all)[i];
      const auto state = [](const std::optional<std::vector<double>>& v) {
        return !v ? SeriesState::NotFetched : v->empty() ? SeriesState::Empty
                                                         : SeriesState::Present;
      };
      EXPECT_EQ(s.heartRate, state(want.Metrics.HeartRateData));
      EXPECT_EQ(s.elevation, state(want.Metrics.ElevationData));
      auto full = store_.LoadFile(s.file);
      ASSERT_TRUE(full.has_value());
      EXPECT_EQ(*full, want);
      want.Metrics.HeartRateData.reset();
      want.Metrics.ElevationData.reset();
      ASSERT_NE(s.activity, nullptr);
      EXPECT_EQ(*s.activity, want);
      // The list's row: what it draws, the file and the states.
      Activity drawn;
      drawn.ID = want.ID;
      drawn.Name = want.Name;
      drawn.Type = want.Type;
      drawn.Date = want.Date;
      drawn.Duration = want.Duration;
      drawn.Distance = want.Distance;
      drawn.Metrics.AvgPace = want.Metrics.AvgPace;
      drawn.Metrics.AvgSpeed = want.Metrics.AvgSpeed;
      EXPECT_EQ(rows.Activity(i), drawn);
      EXPECT_EQ(rows.File(i), s.file);
      EXPECT_EQ(rows.HeartRate(i), s.heartRate);
      EXPECT_EQ(rows.Elevation(i), s.elevation);
    }
  }
  std::string journalPath() const { return tmp_ / "data/activities.index.journal"; }
  // The IDs LoadAll gives, in its order.
  std::vector<std::string> filesSay() {
    std::vector<std::string> out;
    auto all = store_.LoadAll();
    EXPECT_TRUE(all.has_value());
    for (const auto& a : *all) out.push_back(a.ID);
    return out;
  }

  testsupport::TempDir tmp_;
  ActivityStorage store_ = NewActivityStorage(tmp_ / "data");
};

TEST_F(SummaryIndexTest, SummariesAreTheFilesWithoutSeriesAndTheIndexIsWritten) {
  fill(12);
  EXPECT_FALSE(fs::exists(indexPath()));
  expectMatchesFiles();
  ASSERT_TRUE(fs::is_regular_file(indexPath()));
  EXPECT_TRUE(index_detail::Verify(indexPath()).has_value());
  expectMatchesFiles();  // now from the index
}

TEST_F(SummaryIndexTest, AnIndexLargerThanOneReadIsReadWhole) {
  // The index is read a chunk at a time, entries straddling the chunks' ends; the files of a
  // first build are read and written a block at a time.
  for (int i = 0; i < 2500; ++i) write(fmt::format("2023-b-{:04d}.json", i), activity(i));
  expectMatchesFiles();
  ASSERT_GT(fs::file_size(indexPath()), size_t{256} << 10);
  expectMatchesFiles();
  setTime(dir(), kPast);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  auto quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_FALSE(quick->everyFileChecked);
  EXPECT_EQ(idsOf(quick->list), filesSay());
}

TEST_F(SummaryIndexTest, AnUnchangedFileIsNotReadAgain) {
  fill(3);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  // Other bytes of the same size, time stamp and inode: the index is not asked to notice, and
  // so shows that it answered without reading the file.
  const std::string path = dir() + "/2024-a-001.json";
  std::string text = slurp(path);
  text.replace(text.find("Run 1"), 5, "Jog 1");
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f << text;
  }
  setTime(path, kPast);
  auto sums = store_.LoadSummaries();
  ASSERT_TRUE(sums.has_value());
  bool seen = false;
  for (const auto& s : *sums) seen = seen || s.activity->Name == "Run 1";
  EXPECT_TRUE(seen);
}

TEST_F(SummaryIndexTest, FilesChangedBehindTheIndexAreSeen) {
  struct Case {
    const char* what;
    std::function<void(SummaryIndexTest&)> change;
  } cases[] = {
      {"edited",
       [](SummaryIndexTest& t) {
         Activity a = activity(2);
         a.Name = "Edited by hand";
         t.write("2024-a-002.json", a);
       }},
      {"edited in place, same size, new time",
       [](SummaryIndexTest& t) {
         Activity a = activity(2);
         a.Name = "Run X";
         t.write("2024-a-002.json", a, {1600000500, 0});
       }},
      {"removed", [](SummaryIndexTest& t) { fs::remove(t.dir() + "/2024-a-001.json"); }},
      {"added", [](SummaryIndexTest& t) { t.write("2025-new.json", activity(40)); }},
      {"renamed",
       [](SummaryIndexTest& t) {
         fs::rename(t.dir() + "/2024-a-003.json", t.dir() + "/0000-first.json");
       }},
      {"repaired", [](SummaryIndexTest& t) { t.write("broken.json", activity(41)); }},
      {"broken", [](SummaryIndexTest& t) {
         std::ofstream(t.dir() + "/2024-a-000.json", std::ios::trunc) << "[]";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp_ / "data");
    store_ = NewActivityStorage(tmp_ / "data");
    fill(5);
    ASSERT_TRUE(store_.LoadSummaries().has_value());
    c.change(*this);
    expectMatchesFiles();
    expectMatchesFiles();  // and the index written after the change agrees too
  }
}

TEST_F(SummaryIndexTest, ABadIndexIsRebuiltOrBypassedNeverBelieved) {
  struct Case {
    const char* what;
    std::function<void(const std::string& index)> spoil;
    bool rewritten;
  } cases[] = {
      {"missing", [](const std::string& p) { fs::remove(p); }, true},
      {"empty", [](const std::string& p) { std::ofstream(p, std::ios::trunc); }, true},
      {"truncated", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); },
       true},
      {"one byte changed",
       [](const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(static_cast<std::streamoff>(fs::file_size(p) - 40));
         f.put('\x7f');
       },
       true},
      {"another version",
       [](const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4);
         f.put('\x63');
       },
       true},
      {"not an index", [](const std::string& p) { std::ofstream(p) << "{\"hello\": 1}"; }, true},
      {"a directory",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp_ / "data");
    store_ = NewActivityStorage(tmp_ / "data");
    fill(6);
    ASSERT_TRUE(store_.LoadSummaries().has_value());
    // Something the files no longer say, so that a believed index would show.
    write("2024-a-004.json", activity(30));
    c.spoil(indexPath());
    expectMatchesFiles();
    if (c.rewritten) {
      EXPECT_TRUE(index_detail::Verify(indexPath()).has_value());
    } else {
      EXPECT_TRUE(fs::is_directory(indexPath()));
    }
  }
}

TEST_F(SummaryIndexTest, DirectoryOnlyTrustsTheIndexUntilTheDirectoryChanges) {
  fill(4);
  setTime(dir(), kPast);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  const auto named = [](const ActivityStorage::Summaries& s, const std::string& name) {
    int n = 0;
    for (size_t i = 0; i < s.list.size(); ++i) n += s.list.Name(i) == name ? 1 : 0;
    return n;
  };
  auto quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_FALSE(quick->everyFileChecked);
  EXPECT_EQ(quick->list.size(), 4u);

  // An edit in place does not touch the directory: only the check of every file sees it.
  Activity edited = activity(1);
  edited.Name = "Edited in place";
  write("2024-a-001.json", edited, {1600000900, 0});
  setTime(dir(), kPast);
  quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(named(*quick, "Edited in place"), 0);
  auto full = store_.ReadSummaries(SummaryCheck::EveryFile);
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->everyFileChecked);
  EXPECT_TRUE(full->changed);
  EXPECT_EQ(named(*full, "Edited in place"), 1);
  full = store_.ReadSummaries(SummaryCheck::EveryFile);
  EXPECT_FALSE(full->changed);
  // A check that wants a list only when something changed gets none now...
  auto check = store_.ReadSummaries(SummaryCheck::EveryFile, /*listWhenUnchanged=*/false);
  ASSERT_TRUE(check.has_value());
  EXPECT_FALSE(check->changed);
  EXPECT_TRUE(check->list.empty());
  // ...and the whole list after an edit.
  edited.Name = "Edited again";
  write("2024-a-001.json", edited, {1600000950, 0});
  check = store_.ReadSummaries(SummaryCheck::EveryFile, /*listWhenUnchanged=*/false);
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->changed);
  EXPECT_EQ(check->list.size(), 4u);
  EXPECT_EQ(named(*check, "Edited again"), 1);

  // A file added changes the directory: the quick read checks every file by itself.
  write("2025-added.json", activity(50));
  quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_TRUE(quick->everyFileChecked);
  EXPECT_EQ(quick->list.size(), 5u);
}

TEST_F(SummaryIndexTest, AFileChangedJustNowIsReadAgainNextTime) {
  // Changed within the clock tick the index is written in, a file could change again unseen by
  // its time stamp: it is not trusted until later.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::string path = write("2024-a-000.json", activity(0), now);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  std::string text = slurp(path);
  text.replace(text.find("Run 0"), 5, "Jog 0");
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f << text;
  }
  setTime(path, now);
  auto sums = store_.LoadSummaries();
  ASSERT_TRUE(sums.has_value());
  ASSERT_EQ(sums->size(), 1u);
  EXPECT_EQ(sums->front().activity->Name, "Jog 0");
}

uint64_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(SummaryIndexTest, ASaveKeepsTheIndexRightWithoutRewritingIt) {
  fill(3);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  const uint64_t index = inodeOf(indexPath());
  ASSERT_TRUE(store_.Save(activity(7)));
  Activity resaved = activity(8);
  ASSERT_TRUE(store_.Save(resaved));
  resaved.Distance = 42195;
  ASSERT_TRUE(store_.Save(resaved));  // the same file again
  EXPECT_EQ(inodeOf(indexPath()), index);
  EXPECT_TRUE(fs::is_regular_file(journalPath()));

  auto quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
  ASSERT_TRUE(quick.has_value());
  EXPECT_FALSE(quick->everyFileChecked);  // the index and the journal still describe the files
  EXPECT_EQ(idsOf(quick->list), filesSay());
  for (size_t i = 0; i < quick->list.size(); ++i) {
    if (quick->list.ID(i) == resaved.ID) {
      EXPECT_EQ(quick->list.Activity(i).Distance, 42195);
    }
  }
  // The check of every file reads the saved files again (their stamps are too new to trust)
  // and folds the journal into a new index; the list it would give is the same.
  auto check = store_.ReadSummaries(SummaryCheck::EveryFile, /*listWhenUnchanged=*/false);
  ASSERT_TRUE(check.has_value());
  EXPECT_FALSE(check->changed);
  EXPECT_TRUE(check->list.empty());
  EXPECT_FALSE(fs::exists(journalPath()));
  expectMatchesFiles();
  EXPECT_TRUE(index_detail::Verify(indexPath()).has_value());
}

TEST_F(SummaryIndexTest, ABadJournalIsNeverBelieved) {
  const auto flip = [](const std::string& p, std::uintmax_t at) {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    const char c = static_cast<char>(f.get());
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(c ^ 0x55));
  };
  struct Case {
    const char* what;
    std::function<void(const std::string& journal)> spoil;
    bool beforeTheSaves = false;
    bool believed = false;
  } cases[] = {
      {"intact", [](const std::string&) {}, false, true},
      {"last record torn", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) - 7); }},
      {"a byte changed in the last record",
       [&](const std::string& p) { flip(p, fs::file_size(p) - 20); }},
      {"a byte changed in the first record", [&](const std::string& p) { flip(p, 30); }},
      {"of another index", [&](const std::string& p) { flip(p, 9); }},
      {"not a journal", [](const std::string& p) { std::ofstream(p) << "{\"hello\": 1}"; }},
      {"a directory in its place", [](const std::string& p) { fs::create_directory(p); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp_ / "data");
    store_ = NewActivityStorage(tmp_ / "data");
    fill(3);
    ASSERT_TRUE(store_.LoadSummaries().has_value());
    if (c.beforeTheSaves) c.spoil(journalPath());
    ASSERT_TRUE(store_.Save(activity(7)));
    ASSERT_TRUE(store_.Save(activity(8)));
    if (!c.beforeTheSaves) c.spoil(journalPath());
    auto quick = store_.ReadSummaries(SummaryCheck::DirectoryOnly);
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(quick->everyFileChecked, !c.believed);
    EXPECT_EQ(idsOf(quick->list), filesSay());
    expectMatchesFiles();
  }
}

TEST_F(SummaryIndexTest, AGoneFileLeavesItsSummaryInTheIndex) {
  fill(3);
  ASSERT_TRUE(store_.LoadSummaries().has_value());
  fs::remove(dir() + "/2024-a-001.json");
  auto gone = store_.IndexedSummary("2024-a-001.json");
  ASSERT_TRUE(gone.has_value());
  Activity want = activity(1);
  want.Metrics.HeartRateData.reset();
  want.Metrics.ElevationData.reset();
  EXPECT_EQ(*gone, want);
  EXPECT_FALSE(store_.IndexedSummary("2024-a-009.json").has_value());
  EXPECT_FALSE(store_.IndexedSummary("broken.json").has_value());
  // A damaged index is not asked.
  fs::resize_file(indexPath(), fs::file_size(indexPath()) - 3);
  EXPECT_FALSE(store_.IndexedSummary("2024-a-001.json").has_value());
}

TEST_F(SummaryIndexTest, LoadFileTakesOnlyANameInTheDirectory) {
  write("2024-a-000.json", activity(0));
  EXPECT_TRUE(store_.LoadFile("2024-a-000.json").has_value());
  for (const char* bad : {"", ".", "..", "../activities.index", "sub/x.json", "missing.json"}) {
    EXPECT_FALSE(store_.LoadFile(bad).has_value()) << bad;
  }
}

TEST_F(SummaryIndexTest, MissingDirectoryFailsLikeLoadAll) {
  fs::remove_all(dir());
  auto sums = store_.LoadSummaries();
  ASSERT_FALSE(sums.has_value());
  EXPECT_EQ(sums.error().Text(), store_.LoadAll().error().Text());
}

}  // namespace
}  // namespace pacedeck::storage
