/*
 * Checks how downloads become files on disk: unpacking an original's ZIP, naming, the outcomes of
 * a single export, the paced whole-history run, and the records that let it resume. A client
 * scripted by path stands in for the service, and the whole-history tests add an in-memory record
 * and a clock moved by hand. Those tests fill the script, run the export, then compare the
 * requests asked, the outcomes counted and what the record kept. The fake clock moves when the
 * export sleeps, so pauses and the 60-second back-off cost no real time.
 */
#include "internal/garmin/export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stop_token>

#include "testing/fake_connect/zip_builder.h"
#include "testing/support/files.h"

namespace pacedeck::garmin {
namespace {

using fake_connect::BuildZip;
using fake_connect::ZipEntry;
namespace fs = std::filesystem;

// The file names expected below begin with 2026-01-01, which comes from this timestamp: 09:00 UTC
// falls on that date in zones from UTC-9 to UTC+14.
models::Activity activity(std::string id, std::string name) {
  models::Activity a;
  a.ID = std::move(id);
  a.Name = std::move(name);
  a.Type = "running";
  a.Date = tether::types::Time::FromUnix(1767258000);  // 2026-01-01 09:00 UTC
  return a;
}

// Download answers by path; anything else is a 404.
class ScriptedFiles : public GarminClient {
 public:
  tether::Status Connect(Logger*) override { return {}; }
  tether::Result<std::vector<models::Activity>> GetActivities(const Context&, int64_t,
                                                              Logger*) override {
    return std::vector<models::Activity>{};
  }
  tether::Result<std::string> GetFile(const Context&, const std::string& path, Logger*) override {
    // Noted before the hook and the lookups, so a refused request counts as asked, and a stop
    // requested inside the hook still leaves this request its answer.
    asked.push_back(path);
    if (beforeEach) beforeEach(path);
    // A scripted status wins over a body for the same path; a path in neither map falls through to
    // the 404 below.
    if (auto it = status.find(path); it != status.end())
      return tether::Fail(tether::Error::API("API error", it->second, "{}"));
    if (auto it = bodies.find(path); it != bodies.end()) return it->second;
    return tether::Fail(tether::Error::API("API error", 404, "{}"));
  }
  std::map<std::string, std::string> bodies;
  std::map<std::string, int> status;
  // Paths in the order requested, repeats included, so a retry shows as a second entry and a
  // skipped activity as none.
  std::vector<std::string> asked;
  std::function<void(const std::string&)> beforeEach;
};

// Sorted because directory iteration has no fixed order. Whatever is in the directory is listed,
// so a temporary file left behind fails an exact comparison.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The result takes the caller's base name and the entry's extension in lower case, so "42.GPX"
// gives "base.gpx". The folder in "dir/42.tcx" is dropped rather than created.
TEST(UnpackOriginal, KeepsTheOneEntryUnderItsOwnExtension) {
  const std::string fit = fake_connect::SampleFitFile(42);
  struct Case {
    std::string entry;
    std::string want;
  } cases[] = {{"42_ACTIVITY.fit", "base.fit"}, {"42.GPX", "base.gpx"}, {"dir/42.tcx", "base.tcx"}};
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    auto u = UnpackOriginal(BuildZip({ZipEntry{c.entry, fit, true, {}}}), dir.path(), "base",
                            kMaxExportBytes);
    ASSERT_TRUE(u.has_value()) << c.entry << ": " << u.error().Text();
    EXPECT_EQ(u->path, dir / c.want);
    EXPECT_EQ(u->bytes, fit.size());
    EXPECT_EQ(testsupport::ReadFile(u->path), fit) << "the entry's bytes, never the ZIP's";
    // The exact listing also shows that the temporary file was renamed and not copied: one name is
    // left in the directory.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{c.want});
  }
}

// Each case must fail with its own message, so that one check cannot hide behind another. The two
// size cases with small caps differ in where they stop: the entry claiming 1000 bytes passes a
// check of its header against the 1 MiB cap and is caught while inflating to 3 MiB, while the
// honest 2 MiB entry is refused as over the limit.
TEST(UnpackOriginal, RefusesHostileAndDamagedArchivesWritingNothing) {
  const std::string fit = fake_connect::SampleFitFile(7);
  const std::string good = BuildZip({ZipEntry{"7_ACTIVITY.fit", fit, false, {}}});
  struct Case {
    std::string label;
    std::string zip;
    uint64_t cap;
    std::string error;
  } cases[] = {
      {"two entries", BuildZip({{"a.fit", fit, false, {}}, {"b.fit", fit, false, {}}}),
       kMaxExportBytes, "holds 2 entries"},
      {"no entry", BuildZip({}), kMaxExportBytes, "holds 0 entries"},
      {"climbing", BuildZip({{"../../evil.fit", fit, false, {}}}), kMaxExportBytes, "climbing out"},
      {"absolute", BuildZip({{"/tmp/evil.fit", fit, false, {}}}), kMaxExportBytes, "climbing out"},
      {"no extension", BuildZip({{"7_ACTIVITY", fit, false, {}}}), kMaxExportBytes,
       "no file extension"},
      {"claims gigabytes", BuildZip({{"7.fit", fit, true, uint32_t{3} << 30}}), kMaxExportBytes,
       "claims 3072.0 MiB"},
      // A deflated entry whose headers understate what it inflates to.
      {"expands past the cap",
       BuildZip({{"7.fit", std::string(size_t{3} << 20, '\0'), true, 1000}}), size_t{1} << 20,
       "expands to more than 1.0 MiB"},
      {"over the cap honestly", BuildZip({{"7.fit", std::string(size_t{2} << 20, 'x'), true, {}}}),
       size_t{1} << 20, "over the limit"},
      {"truncated", good.substr(0, good.size() / 2), kMaxExportBytes, "damaged or truncated"},
      {"not a zip", "<html>maintenance</html>", kMaxExportBytes, "damaged or truncated"},
  };
  for (const auto& c : cases) {
    // The target is a subdirectory, so a file written one level up would show in the parent's
    // listing, which must hold nothing but "out".
    testsupport::TempDir parent;
    const std::string dir = parent / "out";
    fs::create_directory(dir);
    auto u = UnpackOriginal(c.zip, dir, "base", c.cap);
    ASSERT_FALSE(u.has_value()) << c.label;
    EXPECT_NE(u.error().Text().find(c.error), std::string::npos)
        << c.label << ": " << u.error().Text();
    EXPECT_TRUE(listing(dir).empty()) << c.label;
    EXPECT_EQ(listing(parent.path()), std::vector<std::string>{"out"}) << c.label;
  }
}

// Slashes, colons, question marks, spaces and control characters each become one dash, while dots
// and letters such as "ü" stay. Runs are not merged: in "Zürich: 10 km?" the colon and the space
// give two dashes, and the question mark's dash is followed by the separator before the ID. An
// empty name leaves the two separators side by side.
TEST(ExportFileName, OddNamesStayOneSafeFileName) {
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"Morning Run", "2026-01-01-Morning-Run-123.fit"},
      {"../../etc/passwd", "2026-01-01-..-..-etc-passwd-123.fit"},
      {"", "2026-01-01--123.fit"},
      {"a\nb\tc", "2026-01-01-a-b-c-123.fit"},
      {"Zürich: 10 km?", "2026-01-01-Zürich--10-km--123.fit"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExportFileName(activity("123", c.name), "fit"), c.want);
  // 200 letters of two UTF-8 bytes each make 400 bytes, past the 255 a file name may have. The
  // name has to give way, because the ID and the extension must survive whole.
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "é";
  const std::string n = ExportFileName(activity("123", longName), "gpx");
  EXPECT_LE(n.size(), 255u);
  EXPECT_TRUE(n.ends_with("-123.gpx")) << n;
}

// Each answer must come back as a success with an empty path and a reason, and NoFileMessage must
// turn that reason into the exact text. The GPX case has no status at all: its body arrives
// normally, and the missing track points make it an activity without a file.
TEST(ExportActivity, AnswersWithoutAFileAreOutcomesNotErrors) {
  struct Case {
    ExportFormat format;
    std::optional<int> status;
    std::string body;
    std::string message;
  } cases[] = {
      {ExportFormat::FIT, 204, "", "no FIT file for activity 9 (no original: entered by hand)"},
      {ExportFormat::FIT, 404, "", "no FIT file for activity 9 (none on the service)"},
      {ExportFormat::TCX, 410, "", "no TCX file for activity 9 (removed)"},
      {ExportFormat::GPX, std::nullopt, "<gpx><trk><trkseg></trkseg></trk></gpx>",
       "no GPX file for activity 9 (no track)"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    ScriptedFiles files;
    const std::string path = ExportPath(c.format, "9");
    // GetFile hands back a body without its status, so a 204 is scripted as an empty body, while
    // 404 and 410 arrive as errors carrying their code.
    if (c.status && *c.status != 204)
      files.status[path] = *c.status;
    else
      files.bodies[path] = c.body;
    auto got = ExportActivity(files, activity("9", "Ride"), c.format, dir.path(), {}, nullptr);
    ASSERT_TRUE(got.has_value()) << c.message << ": " << got.error().Text();
    EXPECT_TRUE(got->path.empty());
    EXPECT_EQ(NoFileMessage(c.format, "9", got->reason), c.message);
    EXPECT_TRUE(listing(dir.path()).empty());
  }
}

TEST(ExportActivity, ConvertedExportsAreWrittenAsSent) {
  testsupport::TempDir dir;
  ScriptedFiles files;
  const std::string gpx = "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk></gpx>";
  // Spelled out instead of built with ExportPath, so a change in the path's form fails here.
  files.bodies["/download-service/export/gpx/activity/5"] = gpx;
  auto got =
      ExportActivity(files, activity("5", "Loop"), ExportFormat::GPX, dir.path(), {}, nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->path, dir / "2026-01-01-Loop-5.gpx");
  EXPECT_EQ(testsupport::ReadFile(got->path), gpx);
  // A server error is an error, and a stored ID that is no number never reaches a path.
  files.status["/download-service/export/tcx/activity/5"] = 500;
  EXPECT_FALSE(
      ExportActivity(files, activity("5", "Loop"), ExportFormat::TCX, dir.path(), {}, nullptr));
  EXPECT_FALSE(ExportActivity(files, activity("5/../../x", "Loop"), ExportFormat::TCX, dir.path(),
                              {}, nullptr));
  // The GPX request and the failed TCX request; the third call is refused before it reaches
  // GetFile.
  EXPECT_EQ(files.asked.size(), 2u);
}

// A record in memory, so the test sees each outcome as it is kept.
class MemoryRecord : public storage::ExportRecord {
 public:
  // Nothing means the activity was not dealt with yet, while an empty string means the service had
  // no file for it. ExportAll relies on the difference to leave such activities alone on later
  // runs.
  std::optional<std::string> Find(std::string_view format, std::string_view id) const override {
    auto it = kept.find(std::string(format) + "/" + std::string(id));
    if (it == kept.end()) return std::nullopt;
    return it->second;
  }
  tether::Status Add(std::string_view format, std::string_view id, std::string_view path) override {
    kept[std::string(format) + "/" + std::string(id)] = std::string(path);
    return {};
  }
  std::map<std::string, std::string> kept;
};

// Sleeping moves the time forward and notes the pause, so the export sees time pass as if it had
// waited. The callbacks hold a pointer to this object, which therefore has to outlive the pacing
// it hands out.
struct Clock {
  std::chrono::steady_clock::time_point t{};
  std::vector<std::chrono::milliseconds> pauses;
  ExportPacing pacing() {
    return ExportPacing{[this] { return t; },
                        [this](std::chrono::milliseconds d) {
                          pauses.push_back(d);
                          t += d;
                        },
                        kExportPace};
  }
};

// Three runs share one record and one directory. The first is stopped during its third request,
// the second takes up the remaining two activities, and the third finds a single file missing.
TEST(ExportAll, IncrementalAndResumedWhereItStopped) {
  testsupport::TempDir dir;
  ScriptedFiles files;
  std::vector<models::Activity> list;
  for (int i = 1; i <= 5; ++i) {
    const std::string id = std::to_string(i);
    list.push_back(activity(id, "Run"));
    files.bodies[ExportPath(ExportFormat::GPX, id)] = "<gpx><trkpt lat=\"1\" lon=\"1\"/></gpx>";
  }
  // Activity 4 gets a GPX without a track point, so it ends as "no file" and not as exported.
  files.bodies[ExportPath(ExportFormat::GPX, "4")] = "<gpx><trk></trk></gpx>";
  MemoryRecord record;
  Clock clock;
  // Stopped (as by Ctrl-C) once the third file is asked for.
  std::stop_source stop;
  files.beforeEach = [&](const std::string& path) {
    if (path.ends_with("/3")) stop.request_stop();
  };
  std::vector<ExportProgress> seen;
  auto first = ExportAll(
      files, list, ExportFormat::GPX, dir.path(), record, clock.pacing(), stop.get_token(), nullptr,
      [&](const ExportProgress& p) { seen.push_back(p); }, nullptr);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  // The stop arrives while file 3 is being asked for, yet that file is still written and recorded;
  // the run ends before asking for file 4.
  EXPECT_EQ(first->exported, 3);
  EXPECT_EQ(seen.back().index, 3);
  EXPECT_EQ(seen.back().total, 5);
  EXPECT_GT(seen.back().bytes, 0u);
  // Paced: every request after the first waits for its turn.
  EXPECT_EQ(clock.pauses.size(), 2u);

  files.asked.clear();
  files.beforeEach = nullptr;
  auto second = ExportAll(files, list, ExportFormat::GPX, dir.path(), record, clock.pacing(), {},
                          nullptr, nullptr, nullptr);
  ASSERT_TRUE(second.has_value());
  // Activities 1 to 3 are skipped through the record, 4 has no track and 5 is exported, which
  // accounts for all five.
  EXPECT_EQ(second->skipped, 3);
  EXPECT_EQ(second->exported, 1);
  EXPECT_EQ(second->noFile, 1);
  EXPECT_EQ(files.asked, (std::vector<std::string>{ExportPath(ExportFormat::GPX, "4"),
                                                   ExportPath(ExportFormat::GPX, "5")}));

  // Nothing new: nothing asked. A file removed since is fetched again.
  files.asked.clear();
  // Activity 4 was recorded with an empty path, so it is not taken for a missing file, and only
  // activity 2 is asked for again.
  fs::remove(record.kept["gpx/2"]);
  auto third = ExportAll(files, list, ExportFormat::GPX, dir.path(), record, clock.pacing(), {},
                         nullptr, nullptr, nullptr);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(files.asked, std::vector<std::string>{ExportPath(ExportFormat::GPX, "2")});
}

// Activity 2 answers 429 each time. The run waits once, asks again, and then ends with an error
// instead of moving on to activity 3, which would meet the same limit.
TEST(ExportAll, BacksOffOnceWhenRateLimitedThenStopsKeepingWhatLanded) {
  testsupport::TempDir dir;
  ScriptedFiles files;
  std::vector<models::Activity> list{activity("1", "A"), activity("2", "B"), activity("3", "C")};
  files.bodies[ExportPath(ExportFormat::TCX, "1")] = "<tcx/>";
  files.status[ExportPath(ExportFormat::TCX, "2")] = 429;
  MemoryRecord record;
  Clock clock;
  std::vector<std::string> failures;
  auto got = ExportAll(
      files, list, ExportFormat::TCX, dir.path(), record, clock.pacing(), {}, nullptr, nullptr,
      [&](const models::Activity& a, const tether::Error&) { failures.push_back(a.ID); });
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Text().find("run again later"), std::string::npos) << got.error().Text();
  // Counts the pauses of exactly 60000 ms, which leaves out the ordinary 300 ms ones between
  // requests.
  EXPECT_EQ(std::count(clock.pauses.begin(), clock.pauses.end(),
                       std::chrono::milliseconds(kRateLimitBackoff)),
            1);
  // Activity 1 stays recorded although the run failed. Activity 2 must not be, or the next run
  // would skip it.
  EXPECT_EQ(record.kept.size(), 1u);
  EXPECT_EQ(files.asked.size(), 3u);  // 1, then 2 twice; 3 is left for the next run
}

// The inner scope closes the first record, so the second one has to read from disk. Adding the
// same format and ID again replaces the path, and an empty path comes back as an empty string,
// distinct from the missing "gpx" entry for ID 1.
TEST(ExportRecord, TheDatabaseKeepsOutcomesAcrossOpens) {
  testsupport::TempDir dir;
  {
    auto r = storage::OpenExportRecord(dir.path());
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_FALSE((*r)->Find("fit", "1"));
    ASSERT_TRUE((*r)->Add("fit", "1", "/x/a.fit"));
    ASSERT_TRUE((*r)->Add("fit", "1", "/x/b.fit"));
    ASSERT_TRUE((*r)->Add("gpx", "2", ""));
  }
  EXPECT_TRUE(fs::exists(dir / "pacedeck.db"));
  // With the database in use, no separate record file may appear beside it.
  EXPECT_FALSE(fs::exists(dir / storage::kExportRecordFileName));
  auto r = storage::OpenExportRecord(dir.path());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->Find("fit", "1"), "/x/b.fit");
  EXPECT_EQ((*r)->Find("gpx", "2"), "");
  EXPECT_FALSE((*r)->Find("gpx", "1"));
}

// The file-based record keeps the same contract: outcomes outlive the object, and "no file"
// differs from "not known".
TEST(FileExportRecord, KeepsOutcomesAcrossOpens) {
  testsupport::TempDir dir;
  const std::string path = dir / storage::kExportRecordFileName;
  {
    auto r = storage::FileExportRecord::Open(path);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_FALSE(r->Find("fit", "1"));
    ASSERT_TRUE(r->Add("fit", "1", "/x/a.fit"));
    ASSERT_TRUE(r->Add("gpx", "2", ""));
  }
  auto r = storage::FileExportRecord::Open(path);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Find("fit", "1"), "/x/a.fit");
  EXPECT_EQ(r->Find("gpx", "2"), "");
  EXPECT_FALSE(r->Find("gpx", "1"));
  // A damaged record is an error on opening; starting from an empty one would export the whole
  // history again.
  testsupport::WriteFile(path, "not json");
  EXPECT_FALSE(storage::FileExportRecord::Open(path).has_value());
}

}  // namespace
}  // namespace pacedeck::garmin
