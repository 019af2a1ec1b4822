/*
 * Checks the activity store by running it against real files in temporary directories, so that
 * file names, modes, inodes and error texts are the ones the operating system gives. Most tests go
 * through a fixture that owns a directory and one store on it: they save records, then look at the
 * directory listing and decode the files again instead of relying on the returned status alone.
 * Listing tests go through the summaries and then read the file each summary names. Further tests
 * put files, pipes, links or directories in the store's way, or open a second store on the same
 * directory, to check refusals, warnings and the handling of the lock.
 */
#include "internal/storage/activities.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "testing/support/files.h"

namespace pacedeck::storage {
namespace {

namespace fs = std::filesystem;
namespace types = tether::types;
using models::Activity;

// Builds a start time from calendar fields; `off` is the offset from UTC in seconds, so 2 * 3600
// means +02:00. A date that does not exist is reported as a test failure, yet the value is still
// returned.
types::Time at(int y, int mo, int d, int h, int mi, int32_t off = 0) {
  types::Time t;
  EXPECT_TRUE(types::Time::FromCivil(y, mo, d, h, mi, 0, 0, off, t));
  return t;
}

// A valid record with fixed type, duration and distance, so that tests differ only in what they
// set themselves. The series stay null, which a save treats as "not fetched".
Activity activity(std::string id, std::string name, types::Time date) {
  Activity a;
  a.ID = std::move(id);
  a.Name = std::move(name);
  a.Type = "running";
  a.Date = date;
  a.Duration = 1800 * types::kSecond;
  a.Distance = 5000;
  return a;
}

// Returns the raw bytes, without any line end translation. A file that cannot be opened gives an
// empty string and no failure, so compare the result with non-empty text.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test a directory and a store of its own. Making the store also makes "activities",
// which is why tests may write into dir() without creating it first.
class StoreTest : public ::testing::Test {
 protected:
  std::string dir() const { return tmp_ / "data/activities"; }
  std::string file(std::string_view name) const { return dir() + "/" + std::string(name); }
  // File names in "activities", sorted.
  std::vector<std::string> files() const {
    // The directory gives its entries in no fixed order, hence the sort. Nothing is filtered out:
    // temporaries, folders and foreign files show up too, so comparing the whole list also proves
    // that no leftovers exist.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The ASSERT leaves only this helper when it fails; the calling test records the failure and
  // goes on.
  void save(const Activity& a) {
    auto st = store_.Save(a);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }
  // What the list offers, each activity read whole from the file its summary names.
  std::vector<Activity> listed() {
    // Covers two things at once: the order and choice of the summaries, and that the file name in
    // each one leads to the right record. The series, which summaries lack, come from the file.
    std::vector<Activity> out;
    auto sums = store_.LoadSummaries();
    EXPECT_TRUE(sums.has_value()) << (sums ? "" : sums.error().Text());
    if (!sums) return out;
    for (const auto& s : *sums) out.push_back(load(s.file));
    return out;
  }
  // A file that cannot be read counts as a failure and yields a default record, so the caller's
  // comparison still runs and shows what was expected.
  Activity load(std::string_view name) {
    auto a = loadActivity(file(name));
    EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().Text());
    return a ? *a : Activity{};
  }

  // Must stay above store_: members are made in this order and destroyed in reverse, so the
  // directory exists before the store does and outlives it.
  testsupport::TempDir tmp_;
  ActivityStorage store_ = NewActivityStorage(tmp_ / "data");
};

TEST(SanitizeFilename, ReplacesEachReservedCharacterByOneHyphen) {
  // Replacement goes character by character and runs are not merged: ": " in "Lap 1/2: fast?"
  // becomes two hyphens. The two bytes C2 9B are one control character and become one hyphen.
  // Literals are split after a hex escape because the escape would otherwise swallow the following
  // "1" or "b", and the NUL case passes its length, 8, since the text would end at the NUL without
  // it.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Morning Run", "Morning-Run"},
      {"Lap 1/2: fast?", "Lap-1-2--fast-"},
      {R"(a\b*c"d<e>f|g)", "a-b-c-d-e-f-g"},
      {"Caf\xC3\xA9 run.v2_x-y", "Caf\xC3\xA9-run.v2_x-y"},
      {"tab\tgoes", "tab-goes"},
      {"x\ny\rz\x1b[31mRED\xC2\x9B"
       "1m\x7F",
       "x-y-z-[31mRED-1m-"},
      {"bad\xFF"
       "byte",
       "bad-byte"},
      {std::string("nul\0byte", 8), "nul-byte"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeFilename(c.in), c.want) << c.in;
}

TEST_F(StoreTest, FileNameIsTheDateInItsOwnOffsetAndTheSanitisedName) {
  // The offsets are chosen so that the UTC date differs from the local one: 00:30 at +02:00 is
  // 22:30 UTC on 30 April, and 23:30 at -05:00 is 04:30 UTC on 1 May. A name built from UTC would
  // fail both. The name ".." is harmless behind the date prefix and just adds its two dots before
  // ".json".
  struct Case {
    std::string name;
    types::Time date;
    std::string want;
  } cases[] = {
      {"Morning Run", at(2024, 5, 1, 6, 30), "2024-05-01-Morning-Run.json"},
      {"Lap 1/2: fast?", at(2024, 5, 1, 6, 30), "2024-05-01-Lap-1-2--fast-.json"},
      {"", at(2024, 5, 1, 6, 30), "2024-05-01-.json"},
      {"Night", at(2024, 5, 1, 0, 30, 2 * 3600), "2024-05-01-Night.json"},
      {"Late", at(2024, 4, 30, 23, 30, -5 * 3600), "2024-04-30-Late.json"},
      {"..", at(2024, 5, 1, 6, 30), "2024-05-01-...json"},
  };
  ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // A directory per case, so that the count of entries below can be exactly one.
    testsupport::TempDir t;
    auto s = NewActivityStorage(t.path());
    const Activity a = activity("1", c.name, c.date);
    ASSERT_TRUE(s.Save(a).has_value());
    const std::string path = t / ("activities/" + c.want);
    ASSERT_TRUE(fs::is_regular_file(path));
    // The umask set above would leave group and others their read permission, so the narrow mode
    // has to come from the store itself.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
    // One entry means that the temporary file is gone. The database does not count here, as it
    // lies one level up, beside "activities".
    EXPECT_EQ(std::distance(fs::directory_iterator(t / "activities"), fs::directory_iterator()), 1);
    auto back = loadActivity(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, a);
    auto written = models::MarshalActivity(a, true);
    EXPECT_EQ(slurp(path), *written);  // indented, no line end after the last brace
  }
}

// The ID, date and name are unchanged, so the second save finds its own file and replaces the
// content, adding no second name.
TEST_F(StoreTest, SavingTheSameActivityAgainOverwritesItsFile) {
  Activity a = activity("1", "Morning Run", at(2024, 5, 1, 6, 30));
  save(a);
  a.Distance = 6000;
  a.Description = "edited";
  save(a);
  EXPECT_EQ(files(), std::vector<std::string>{"2024-05-01-Morning-Run.json"});
  EXPECT_EQ(load("2024-05-01-Morning-Run.json"), a);
}

TEST_F(StoreTest, ControlCharactersLeaveTheNameButAFileNamedWithThemIsKept) {
  Activity a = activity("1", "x\ny\x1b[31m", at(2024, 5, 1, 6, 30));
  save(a);
  EXPECT_EQ(files(), std::vector<std::string>{"2024-05-01-x-y-[31m.json"});
  // A file an earlier version named with the characters themselves is saved in place.
  fs::rename(file("2024-05-01-x-y-[31m.json"), file("2024-05-01-x\ny\x1b[31m.json"));
  // The record has to differ from the stored one; an unchanged activity is not written at all, and
  // the test would then not show which name a write goes to.
  a.Distance = 6000;
  save(a);
  EXPECT_EQ(files(), std::vector<std::string>{"2024-05-01-x\ny\x1b[31m.json"});
  EXPECT_EQ(load("2024-05-01-x\ny\x1b[31m.json"), a);
}

TEST_F(StoreTest, SavingAnUnchangedActivityLeavesItsFileAlone) {
  Activity a = activity("1", "Morning Run", at(2024, 5, 1, 6, 30));
  save(a);
  const std::string path = file("2024-05-01-Morning-Run.json");
  // Inode numbers tell a rewritten file from an untouched one even when the bytes are equal, which
  // comparing contents could not.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  save(a);  // the same bytes: not written again (a rename would give the name a new inode)
  struct stat same {};
  ASSERT_EQ(::stat(path.c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino);

  // A file damaged on disk is not "the same": it is written whole again.
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"ID\":\"1\""; }
  // The text cut off before its closing brace no longer decodes, so there is no stored copy that
  // could count as equal.
  save(a);
  EXPECT_EQ(load("2024-05-01-Morning-Run.json"), a);
  // A single changed figure is enough to have the file written again, in place and under the same
  // name.
  a.Calories = 321;
  save(a);
  EXPECT_EQ(load("2024-05-01-Morning-Run.json"), a);
  EXPECT_EQ(files(), std::vector<std::string>{"2024-05-01-Morning-Run.json"});
}

// The name holds only the date, not the time of day, so 06:30 and 18:00 on the same day collide.
// The ID decides whether the file found there belongs to the activity being saved.
TEST_F(StoreTest, DifferentActivityWithTheSameDateAndNameIsKeptBeside) {
  Activity first = activity("100", "Morning Run", at(2024, 5, 1, 6, 30));
  Activity second = activity("200", "Morning Run", at(2024, 5, 1, 18, 0));
  save(first);
  save(second);
  // In files() order: "-" sorts before ".", so the name with the ID comes first.
  const std::vector<std::string> want = {"2024-05-01-Morning-Run-200.json",
                                         "2024-05-01-Morning-Run.json"};
  EXPECT_EQ(files(), want);

  // Later syncs update each in its own file.
  first.Calories = 1;
  // Saved in the opposite order this time: which file an activity goes to depends on the ID found
  // inside, not on who comes first.
  second.Calories = 2;
  save(second);
  save(first);
  EXPECT_EQ(files(), want);
  EXPECT_EQ(load("2024-05-01-Morning-Run.json"), first);
  EXPECT_EQ(load("2024-05-01-Morning-Run-200.json"), second);

  // With the plain name gone, the second stays where it is rather than doubling up.
  fs::remove(file("2024-05-01-Morning-Run.json"));
  // The free plain name is not taken, because the activity's own copy is found under the longer
  // name. Taking it would leave two files for one activity and list it twice.
  save(second);
  EXPECT_EQ(files(), std::vector<std::string>{"2024-05-01-Morning-Run-200.json"});

  EXPECT_EQ(listed(), std::vector<Activity>{second});
}

TEST_F(StoreTest, ASaveWithoutSeriesKeepsTheStoredOnes) {
  using Series = std::optional<std::vector<double>>;
  // Null and empty differ: null means the series was not fetched and must not erase anything,
  // while an empty one was fetched and has no points, so it replaces what is stored.
  const Series none, empty = std::vector<double>{}, hr = std::vector<double>{120, 131};
  struct Case {
    const char* name;
    Series storedHR, storedElevation;  // in the file before
    Series savedHR, savedElevation;    // in the activity saved
    Series wantHR, wantElevation;      // in the file after
  } cases[] = {
      {"a list entry over fetched series", hr, empty, none, none, hr, empty},
      {"fetched over nothing", none, none, hr, empty, hr, empty},
      {"one fetched, one kept", none, empty, hr, none, hr, empty},
      {"fetched again replaces", hr, hr, empty, empty, empty, empty},
      {"nothing anywhere stays null", none, none, none, none, none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so the file of the previous case has to go, or its series would
    // be carried into this one. The directory is made again by hand because a save does not create
    // it.
    fs::remove_all(dir());
    fs::create_directories(dir());
    Activity before = activity("1", "Morning Run", at(2024, 5, 1, 6, 30));
    before.Metrics.HeartRateData = c.storedHR;
    before.Metrics.ElevationData = c.storedElevation;
    save(before);
    // Same ID, date and name, so this save meets the file just written. Only the series and the
    // calories differ from it.
    Activity again = before;
    again.Calories = 480;  // the list's figures still win
    again.Metrics.HeartRateData = c.savedHR;
    again.Metrics.ElevationData = c.savedElevation;
    save(again);
    const Activity after = load("2024-05-01-Morning-Run.json");
    EXPECT_EQ(after.Calories, 480);
    EXPECT_EQ(after.Metrics.HeartRateData, c.wantHR);
    EXPECT_EQ(after.Metrics.ElevationData, c.wantElevation);
    // The stored copy is the merged record, including series that `again` itself lacks.
    auto stored = store_.Stored(again);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, after);
  }
  // Another activity under the same name keeps nothing of the first one's series.
  Activity first = activity("1", "Morning Run", at(2024, 5, 1, 6, 30));
  first.Metrics.HeartRateData = hr;
  save(first);
  Activity other = activity("2", "Morning Run", at(2024, 5, 1, 18, 0));
  // The plain name is occupied by ID 1, and a file with another ID is not a stored copy of this
  // activity.
  EXPECT_FALSE(store_.Stored(other));
  save(other);
  EXPECT_EQ(load("2024-05-01-Morning-Run-2.json").Metrics.HeartRateData, std::nullopt);
  ASSERT_TRUE(store_.Stored(other));
  EXPECT_EQ(store_.Stored(other)->ID, "2");
}

// A file that does not decode shows no other ID, so it does not count as a different activity: the
// name is reused and no ID is added to it.
TEST_F(StoreTest, UnreadableFileUnderTheNameIsReplaced) {
  fs::create_directories(dir());
  std::ofstream(file("2024-05-01-Run.json")) << "{broken";
  const Activity a = activity("1", "Run", at(2024, 5, 1, 6, 30));
  save(a);
  EXPECT_EQ(files(), std::vector<std::string>{"2024-05-01-Run.json"});
  EXPECT_EQ(load("2024-05-01-Run.json"), a);
}

TEST_F(StoreTest, OverlongNameIsShortenedOnACharacterBoundary) {
  std::string euros;
  // A name of 255 bytes leaves 239 for the title after the 11 of the date part and the 5 of
  // ".json". That is not a multiple of three, so a cut at a plain byte count would split a euro
  // sign.
  for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";  // 300 bytes of three-byte characters
  const Activity a = activity("1", euros, at(2024, 5, 1, 6, 30));
  const Activity b = activity("2", euros, at(2024, 5, 1, 7, 30));
  save(a);
  save(b);
  const auto names = files();
  ASSERT_EQ(names.size(), 2u);
  for (const auto& n : names) {
    EXPECT_LE(n.size(), 255u) << n;
    EXPECT_EQ(n.substr(n.size() - 5), ".json");
    // Whole characters only: the part between the date and the end is a run of euro signs,
    // possibly followed by "-2".
    std::string middle = n.substr(11, n.size() - 16);
    if (middle.size() > 2 && middle.substr(middle.size() - 2) == "-2")
      middle.resize(middle.size() - 2);
    EXPECT_EQ(middle.size() % 3, 0u) << n;
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // remaining part is a prefix of the original name.
    EXPECT_EQ(euros.rfind(middle, 0), 0u) << n;
  }
  // The shortening must take from the name and spare the ID suffix, or both activities would end
  // up with one file name. The suffixed name sorts first because "-" is below both "." and the
  // bytes of a euro sign.
  EXPECT_NE(names[0].find("-2.json"), std::string::npos);
  EXPECT_EQ(listed(), (std::vector<Activity>{b, a}));  // names in the records stay whole
}

TEST_F(StoreTest, FailedWriteKeepsThePreviousFileAndLeavesNoTemporary) {
  Activity a = activity("1", "Run", at(2024, 5, 1, 6, 30));
  save(a);
  const std::string before = slurp(file("2024-05-01-Run.json"));

  // Makes the record larger than the 1024 bytes allowed below, so that the write cannot complete.
  a.Description = std::string(4096, 'x');
  // A file size limit makes the write fail part-way.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // The limit applies to the whole process. Only the soft value is lowered, which lets the process
  // raise it again, and it is restored directly after the save, before any assertion can leave the
  // test. The signal is ignored because its default action would end the process instead of
  // letting the write return an error.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto st = store_.Save(a);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(st.has_value());
  // Only the beginning is compared, since the rest contains the random name of the temporary file.
  EXPECT_EQ(st.error().Text().rfind("failed to write activity data: write ", 0), 0u)
      << st.error().Text();
  EXPECT_EQ(slurp(file("2024-05-01-Run.json")), before);
  EXPECT_EQ(files(), std::vector<std::string>{"2024-05-01-Run.json"});
}

TEST_F(StoreTest, FailedRenameLeavesNoTemporary) {
  // A directory under the activity's name lets the temporary file be written in full and makes the
  // last step, the rename, fail.
  fs::create_directories(file("2024-05-01-Run.json"));
  auto st = store_.Save(activity("1", "Run", at(2024, 5, 1, 6, 30)));
  ASSERT_FALSE(st.has_value());
  const std::string text = st.error().Text();
  EXPECT_EQ(text.rfind("failed to atomically replace activity file: rename " + dir() + "/tmp-", 0),
            0u)
      << text;
  EXPECT_NE(text.find(" " + file("2024-05-01-Run.json") + ": is a directory"), std::string::npos)
      << text;
  // Just the directory is left, so the temporary file was removed after the failed rename.
  EXPECT_EQ(files(), std::vector<std::string>{"2024-05-01-Run.json"});
  EXPECT_TRUE(fs::is_directory(file("2024-05-01-Run.json")));
}

// JSON has no way to write NaN. The record is encoded before a temporary file is opened, so the
// directory stays empty and there is nothing to clean up.
TEST_F(StoreTest, UnwritableValueFailsBeforeAnyFileIsMade) {
  Activity a = activity("1", "Run", at(2024, 5, 1, 6, 30));
  a.Distance = std::nan("");
  auto st = store_.Save(a);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "failed to marshal activity: json: unsupported value: NaN");
  EXPECT_TRUE(files().empty());
}

TEST_F(StoreTest, TemporaryNameInUseIsPassedOver) {
  // The first draws name tmp-7.json, which exists, so the save has to draw again until 8 gives a
  // free name. The modulo keeps the index inside the array however often a number is drawn.
  uint32_t seq[] = {7, 7, 8};
  size_t i = 0;
  auto s = NewActivityStorage(tmp_ / "data", [&] { return seq[i++ % 3]; });
  fs::create_directories(dir());
  std::ofstream(file("tmp-7.json")) << "left by a crash";
  ASSERT_TRUE(s.Save(activity("1", "Run", at(2024, 5, 1, 6, 30))).has_value());
  EXPECT_EQ(files(), (std::vector<std::string>{"2024-05-01-Run.json", "tmp-7.json"}));
  EXPECT_EQ(slurp(file("tmp-7.json")), "left by a crash");
}

TEST_F(StoreTest, OnlyGoodJsonFilesAreListedNewestFirst) {
  // Saved neither in date order nor in its reverse, so the expected order can only come from
  // sorting.
  const Activity older = activity("1", "Old", at(2024, 4, 1, 6, 30));
  const Activity newer = activity("2", "New", at(2024, 5, 1, 6, 30, 3600));
  const Activity middle = activity("3", "Mid", at(2024, 4, 15, 6, 30));
  save(older);
  save(newer);
  save(middle);
  const std::string good = slurp(file("2024-04-01-Old.json"));
  // The first three entries hold a valid record and fail by name alone; the ending must be exactly
  // ".json", in lower case. The others have a proper name but do not decode: cut off, empty, text
  // for a number, 30 February, a date without a zone, an object in place of a series.
  struct {
    const char* name;
    std::string content;
  } extra[] = {
      {"notes.txt", good},
      {"run.JSON", good},
      {"run.json.bak", good},
      {"broken.json", "{\"ID\": \"9\", "},
      {"empty.json", ""},
      {"wrong-type.json", R"({"ID":"9","Calories":"many"})"},
      {"bad-date.json", R"({"ID":"9","Date":"2024-02-30T06:30:00Z"})"},
      {"zoneless-date.json", R"({"ID":"9","Date":"2024-05-01T06:30:00"})"},
      {"bad-series.json", R"({"ID":"9","Metrics":{"HeartRateData":{"a":1}}})"},
  };
  for (const auto& e : extra) std::ofstream(file(e.name), std::ios::binary) << e.content;
  fs::create_directories(file("folder.json"));

  EXPECT_EQ(listed(), (std::vector<Activity>{newer, middle, older}));
}

// Another user's or a killed program's leftovers: none may hang the reader or exhaust memory,
// and each refused one is reported once.
TEST_F(StoreTest, SpecialAndOversizedFilesAreSkippedWithAWarning) {
  const Activity good = activity("1", "Run", at(2024, 5, 1, 6, 30));
  save(good);
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a reader
  // that did not check the file type would hang.
  ASSERT_EQ(::mkfifo(file("2024-05-02-Fifo.json").c_str(), 0600), 0);
  // Followed, this link would deliver bytes without end.
  fs::create_symlink("/dev/zero", file("2024-05-03-Zero.json"));
  // The target is a good record in the same directory; following the link would list that activity
  // twice.
  fs::create_symlink(file("2024-05-01-Run.json"), file("2024-05-04-Link.json"));
  {
    // Sparse: past the size cap without taking the disk.
    std::ofstream huge(file("2024-05-05-Huge.json"));
    // Seeks to 67108865 and writes one byte there, so the size is 67108866, just above the cap of
    // 67108864.
    huge.seekp((std::streamoff{64} << 20) + 1);
    huge << "}";
  }
  std::vector<std::string> warned;
  store_.SetWarn([&](const std::string& w) { warned.push_back(w); });
  EXPECT_EQ(listed(), std::vector<Activity>{good});
  // The warnings are expected in file name order, one for each refused file, and the good file
  // causes none.
  EXPECT_EQ(warned,
            (std::vector<std::string>{
                "Skipped activity file " + file("2024-05-02-Fifo.json") + ": not a regular file",
                "Skipped activity file " + file("2024-05-03-Zero.json") + ": a symbolic link",
                "Skipped activity file " + file("2024-05-04-Link.json") + ": a symbolic link",
                "Skipped activity file: read 2024-05-05-Huge.json: file too large "
                "(more than 67108864 bytes)"}));
  // The detail screen's reading refuses the link too, naming it.
  auto linked = store_.LoadFile("2024-05-04-Link.json");
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().Text(), "open " + file("2024-05-04-Link.json") + ": is a symbolic link");

  // A pipe where a new activity's file belongs does not stop its save: the file takes its place.
  const Activity piped = activity("2", "Fifo", at(2024, 5, 2, 6, 30));
  // The finished temporary file is renamed over the pipe, which replaces the directory entry
  // without opening the pipe.
  save(piped);
  EXPECT_EQ(load("2024-05-02-Fifo.json"), piped);
}

// Many files are read on several threads; the list must not depend on that: the same
// activities, newest first, and equal dates in the files' name order.
TEST_F(StoreTest, ManyFilesGiveOneListWhateverTheThreads) {
  std::vector<Activity> saved;
  // Three months times four hours give twelve start times, so 25 files share each one and the
  // order among equals is really tested. By name, "Run-10" comes before "Run-2", so file order
  // differs from the order of creation.
  for (int i = 0; i < 300; ++i) {
    // Twelve start times only, so that most dates are shared.
    Activity a = activity(std::to_string(i), "Run " + std::to_string(i),
                          at(2024, 1 + i % 3, 1, 6 + i % 4, 0));
    if (i % 50 == 7) {
      // Larger than one read buffer.
      a.Metrics.HeartRateData = std::vector<double>(5000, 123.25);
      a.Description = std::string(20000, 'd');
    }
    // Written directly: Save's flush to disk would make this test slow.
    std::ofstream(file("Run-" + std::to_string(i) + ".json"), std::ios::binary)
        << *models::MarshalActivity(a, true);
    saved.push_back(a);
  }
  const std::string good = slurp(file("Run-0.json"));
  // Steps of 23 from 0 to 299 put fourteen groups of bad entries among the good files.
  for (int i = 0; i < 300; i += 23) {
    // Broken files spread among the good ones, in every batch a thread takes.
    const std::string n = "Run-" + std::to_string(i);
    std::ofstream(file(n + "-broken.json"), std::ios::binary) << good.substr(0, good.size() / 2);
    std::ofstream(file(n + "-wrong.json"), std::ios::binary) << R"({"ID":"x","Calories":"1"})";
    std::ofstream(file(n + "-empty.json"), std::ios::binary) << "";
    std::ofstream(file(n + ".JSON"), std::ios::binary) << good;
    fs::create_directories(file(n + "-folder.json"));
  }

  // The reference: every file decoded in name order, then one sort.
  std::vector<Activity> want;
  for (const auto& n : files()) {
    // Same rule as the store's for the ending. Folders with that ending get past this line and are
    // dropped when loading them fails.
    if (n.size() < 5 || n.substr(n.size() - 5) != ".json") continue;
    if (auto a = loadActivity(file(n))) want.push_back(*a);
  }
  // Guards the reference itself: it must hold the 300 good files and none of the broken ones, or
  // the comparisons below would prove little.
  ASSERT_EQ(want.size(), saved.size());
  // The input is in name order and a stable sort keeps it among equal dates, which is the tie rule
  // the list has to follow.
  std::stable_sort(want.begin(), want.end(),
                   [](const Activity& a, const Activity& b) { return a.Date > b.Date; });
  EXPECT_EQ(listed(), want);  // read from the files
  EXPECT_EQ(listed(), want);  // from the database
}

TEST_F(StoreTest, EmptyAndMissingDirectory) {
  auto all = store_.LoadSummaries();
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->empty());

  // Removes only an empty directory and throws otherwise, so it also confirms that loading the
  // summaries left nothing inside.
  fs::remove(dir());
  // A missing directory is an error, unlike an empty one, so that a vanished store is not mistaken
  // for one without activities.
  all = store_.LoadSummaries();
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().Text(), "open " + dir() + ": no such file or directory");

  auto st = store_.Save(activity("1", "Run", at(2024, 5, 1, 6, 30)));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text().rfind("failed to create temp file: open " + dir() + "/tmp-", 0), 0u)
      << st.error().Text();
  EXPECT_NE(st.error().Text().find(": no such file or directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir()));  // not made again behind the caller's back
}

TEST_F(StoreTest, NewActivityStorageMakesTheDirectoryWithParents) {
  EXPECT_TRUE(fs::is_directory(dir()));
  EXPECT_EQ(store_.dataDir(), tmp_ / "data");
  EXPECT_EQ(store_.lockPath(), tmp_ / "data/sync.lock");
  // Under a plain file nothing can be made; the store still comes into being.
  const std::string plain = tmp_.Write("plain", "x");
  // Creation has no way to return an error; the failure to make the directory shows up in the
  // calls that need it.
  auto s = NewActivityStorage(plain + "/data");
  EXPECT_FALSE(s.Save(activity("1", "Run", at(2024, 5, 1, 6, 30))).has_value());
  EXPECT_FALSE(s.LoadSummaries().has_value());
}

TEST_F(StoreTest, LockIsHeldUntilReleased) {
  ::umask(022);
  ASSERT_TRUE(store_.AcquireLock().has_value());
  const std::string lock = tmp_ / "data/sync.lock";
  ASSERT_TRUE(fs::is_regular_file(lock));
  EXPECT_EQ(slurp(lock), std::to_string(::getpid()) + "\n");  // the holder, for a later taker
  // Readable by other users, in contrast to the activity files with their 0600.
  EXPECT_EQ(fs::status(lock).permissions(), fs::perms(0644));

  auto again = store_.AcquireLock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "sync already in progress");
  // Another store on the same directory, as another process would have.
  auto other = NewActivityStorage(tmp_ / "data");
  EXPECT_EQ(other.AcquireLock().error().Text(), "sync already in progress");
  // Nor does the other store's release take it away from its holder.
  EXPECT_TRUE(other.ReleaseLock().has_value());
  EXPECT_EQ(slurp(lock), std::to_string(::getpid()) + "\n");

  EXPECT_TRUE(store_.ReleaseLock().has_value());
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(store_.ReleaseLock().has_value());  // not held: still fine
  EXPECT_TRUE(other.AcquireLock().has_value());
}

TEST_F(StoreTest, LockLeftByAnEndedHolderIsTakenOverOneWithoutAHolderIsNot) {
  const std::string lock = tmp_ / "data/sync.lock";
  const std::string unknown = "sync already in progress: the lock file " + lock +
                              " does not name its holder; delete it if no pacedeck sync is "
                              "running";
  struct Case {
    const char* name;
    std::function<void()> leave;
    std::string error;  // empty: taken over
  } cases[] = {
      // What a sync killed while it held the lock leaves: its process number, nobody locking.
      {"killed holder", [&] { std::ofstream(lock) << "4194303\n"; }, ""},
      {"killed holder without a line end", [&] { std::ofstream(lock) << "77"; }, ""},
      // An empty lock is how other tools mark a sync; it stays until a person removes it.
      {"empty", [&] { std::ofstream(lock) << ""; }, unknown},
      {"not a process number", [&] { std::ofstream(lock) << "pacedeck\n"; }, unknown},
      {"directory", [&] { fs::create_directories(lock); }, unknown},
      {"link", [&] { fs::create_symlink(tmp_ / "elsewhere", lock); }, unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears whatever the previous case left, be it a file, a directory or a link; for a link it
    // removes the link and not its target.
    fs::remove_all(lock, ec);
    c.leave();
    auto st = store_.AcquireLock();
    if (c.error.empty()) {
      ASSERT_TRUE(st.has_value()) << st.error().Text();
      EXPECT_EQ(slurp(lock), std::to_string(::getpid()) + "\n");
      EXPECT_TRUE(store_.ReleaseLock().has_value());
      EXPECT_FALSE(fs::exists(lock));
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), c.error);
    }
  }
  // The link pointed to a file that does not exist. Opening the lock through it with permission to
  // create would have made that file.
  EXPECT_FALSE(fs::exists(tmp_ / "elsewhere"));
}

TEST_F(StoreTest, LockIsGivenBackWhenTheLastCopyOfItsStoreGoes) {
  const std::string lock = tmp_ / "data/sync.lock";
  {
    auto s = NewActivityStorage(tmp_ / "data");
    ASSERT_TRUE(s.AcquireLock().has_value());
    // A copy shares the lock state, yet it cannot take the lock a second time. The file goes only
    // when both objects have left the scope, with no call to ReleaseLock.
    ActivityStorage copy = s;
    EXPECT_EQ(copy.AcquireLock().error().Text(), "sync already in progress");
  }
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(store_.AcquireLock().has_value());
}

TEST_F(StoreTest, LockInTheWayOfADirectory) {
  const std::string lock = tmp_ / "data/sync.lock";
  fs::create_directories(lock);
  EXPECT_EQ(
      store_.AcquireLock().error().Text().rfind("sync already in progress: the lock file ", 0), 0u);
  // Releasing succeeds when there is no lock file, but something that cannot be removed is
  // reported and left in place.
  auto st = store_.ReleaseLock();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "failed to release lock: remove " + lock + ": is a directory");
  EXPECT_TRUE(fs::is_directory(lock));

  // Creating the store makes the whole path, so it is removed afterwards to let the lock file's
  // own open fail.
  auto gone = NewActivityStorage(tmp_ / "missing/deeper");
  fs::remove_all(tmp_ / "missing");
  EXPECT_EQ(gone.AcquireLock().error().Text(), "failed to acquire lock: open " +
                                                   (tmp_ / "missing/deeper/sync.lock") +
                                                   ": no such file or directory");
}

TEST_F(StoreTest, ConcurrentSavesOfOneActivityLeaveOneCompleteFile) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 20; ++i) {
        Activity a = activity("1", "Run", at(2024, 5, 1, 6, 30));
        // Gives the 80 saves different values (0 to 19, 100 to 119 and so on), so the threads
        // really compete to write different records.
        a.Calories = t * 100 + i;
        EXPECT_TRUE(store_.Save(a).has_value());
        EXPECT_TRUE(store_.LoadSummaries().has_value());
      }
    });
  }
  for (auto& th : threads) th.join();
  // One name remains: no temporaries, and no copy with the ID added, which would mean that a save
  // had misread its own file. Which thread writes last is open, so the calories are not checked.
  EXPECT_EQ(files(), std::vector<std::string>{"2024-05-01-Run.json"});
  EXPECT_EQ(load("2024-05-01-Run.json").ID, "1");
}

}  // namespace
}  // namespace pacedeck::storage
