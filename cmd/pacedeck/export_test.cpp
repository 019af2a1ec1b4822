/*
 * Runs the export command from end to end against a substitute service. SetUp writes a config,
 * plants four activities and syncs them into a temporary home; each test then exports from that
 * store and checks the return code, the two output streams, the files on disk or the requests the
 * server saw. The request log is cleared after the sync and again by each count, so a test counts
 * its own downloads alone.
 */
#include "cmd/pacedeck/export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cmd/pacedeck/sync.h"
#include "testing/fake_connect/signin_fixture.h"
#include "testing/support/files.h"

namespace pacedeck::cmd {
namespace {

namespace fs = std::filesystem;
using tether::json::Value;

// One activity as the service lists it. `track` sets both the type and hasPolyline, so an entry
// made with false is an indoor ride without a route.
Value Entry(int64_t id, const std::string& name, const std::string& gmt, bool track) {
  return Value{{"activityId", id},
               {"activityName", name},
               {"startTimeGMT", gmt},
               {"activityType", {{"typeId", 1}, {"typeKey", track ? "running" : "indoor_cycling"}}},
               {"distance", 5000.0},
               {"duration", 1500.0},
               {"hasPolyline", track}};
}

// Sync once from the substitute, then export from what is stored.
class ExportTest : public fake_connect::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so it has to be
    // checked for here.
    if (HasFatalFailure()) return;
    storage = home_ / ".pacedeck/data";
    home_.Write(".pacedeck/config.yaml",
                "garmin:\n  username: runner@example.com\n"
                "  password: correct horse battery staple\n"
                "openrouter:\n  apikey: not-a-real-key\n"
                "storagepath: " +
                    storage + "\n");
    // Listed newest first, which makes 14 the one "latest" picks. 13 was entered by hand and has
    // no original file; 12 was imported from GPX, so asking for its "fit" original yields a .gpx
    // file.
    signin().Change([](auto& c) {
      c.activities = {Entry(14, "Spin", "2026-03-07 18:00:00", false),
                      Entry(13, "Manual / Gym", "2026-03-06 18:00:00", false),
                      Entry(12, "Imported Loop", "2026-03-05 07:15:00", true),
                      Entry(11, "Morning Run", "2026-03-04 07:15:00", true)};
      c.manualActivities = {13};
      c.gpxImported = {12};
    });
    // Pauses are noted down instead of slept, so the tests do not wait for real.
    context()->sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    std::ostringstream s;
    ASSERT_EQ(RunSync(s, Env(), context()), 0) << s.str();
    // Drops the sync's own requests, so that Downloads() starts from zero.
    server().ClearRequests();
  }
  config::Environment Env() const {
    return config::Environment{[this] { return home_.path(); }, [this] { return home_ / "work"; }};
  }
  int Export(ExportOptions o, std::string& out, std::string& err) {
    std::ostringstream so, se;
    const int rc = RunExport(o, so, se, Env(), context());
    out = so.str();
    err = se.str();
    return rc;
  }
  // Counts the download requests since the last call: reading the log also empties it.
  size_t Downloads() {
    size_t n = 0;
    for (const auto& r : server().Requests()) n += r.path.starts_with("/download-service/");
    server().ClearRequests();
    return n;
  }
  std::string exports() const { return storage + "/exports"; }

  testsupport::TempDir home_;
  std::string storage;
  std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(ExportTest, OneActivityInEachFormat) {
  std::string out, err;
  struct Case {
    std::string target, format, want;
  } cases[] = {
      {"11", "fit", "Exported " + exports() + "/2026-03-04-Morning-Run-11.fit"},
      {"12", "fit", "Exported " + exports() + "/2026-03-05-Imported-Loop-12.gpx"},
      {"11", "tcx", "Exported " + exports() + "/2026-03-04-Morning-Run-11.tcx"},
      {"latest", "gpx", "no GPX file for activity 14 (no track)"},
      {"13", "fit", "no FIT file for activity 13 (none on the service)"},
      {"13", "gpx", "no GPX file for activity 13 (nothing recorded)"},
  };
  // Only the start of the output is compared, because the file size follows the path. A missing
  // file is an answer and not an error, hence 0 in all six cases.
  for (const auto& c : cases) {
    ASSERT_EQ(Export({c.target, false, c.format, ""}, out, err), 0) << c.target << err;
    EXPECT_TRUE(out.starts_with(c.want)) << out;
  }
  const std::string fit = testsupport::ReadFile(exports() + "/2026-03-04-Morning-Run-11.fit");
  // Guards the substr below, which throws when its start lies past the end.
  ASSERT_GT(fit.size(), 14u);
  // A FIT header carries ".FIT" at bytes 8 to 11, while a ZIP archive begins with "PK".
  EXPECT_EQ(fit.substr(8, 4), ".FIT") << "the entry, not the ZIP";
  EXPECT_NE(testsupport::ReadFile(exports() + "/2026-03-05-Imported-Loop-12.gpx").find("<trkpt"),
            std::string::npos);
  EXPECT_NE(Export({"99", false, "fit", ""}, out, err), 0);
  EXPECT_NE(err.find("no stored activity has the ID \"99\""), std::string::npos) << err;
  // Neither a target nor --all is refused before anything is loaded.
  EXPECT_NE(Export({"", false, "fit", ""}, out, err), 0);
}

TEST_F(ExportTest, AllIsIncrementalWithOneRequestPerFile) {
  std::string out, err;
  ASSERT_EQ(Export({"", true, "fit", ""}, out, err), 0) << err;
  // Four requests for three files: the activity without a file had to be asked for as well. The
  // second run counts it among the four exported before and sends no request.
  EXPECT_EQ(Downloads(), 4u);
  EXPECT_NE(out.find("[4/4]"), std::string::npos) << out;
  EXPECT_NE(out.find("Exported 3 fit files"), std::string::npos) << out;
  EXPECT_NE(out.find("1 without a file, 0 exported before"), std::string::npos) << out;
  ASSERT_EQ(Export({"", true, "fit", ""}, out, err), 0) << err;
  EXPECT_EQ(Downloads(), 0u);
  EXPECT_NE(out.find("4 exported before"), std::string::npos) << out;
}

TEST_F(ExportTest, HostileOriginalsAndServiceFailuresWriteNothing) {
  testsupport::TempDir outside;
  const std::string dir = outside / "exports";
  // Each fault must end in an error with nothing left behind. The export folder itself is made
  // before the download, so is_empty has a folder to look at, and the count of 1 shows that
  // nothing was written beside it.
  for (const std::string fault : {"climb", "bomb", "two", "truncated", "noext", "500"}) {
    signin().Change([&](auto& c) { c.downloadFault = fault; });
    std::string out, err;
    EXPECT_NE(Export({"11", false, "fit", dir}, out, err), 0) << fault;
    EXPECT_NE(err.find("Error: "), std::string::npos) << fault << ": " << err;
    EXPECT_TRUE(fs::is_empty(dir)) << fault;
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1)
        << fault;
  }
  // 429 is HTTP's "Too Many Requests"; the message must tell the user to come back later.
  signin().Change([](auto& c) { c.downloadFault = "429"; });
  std::string out, err;
  EXPECT_NE(Export({"", true, "tcx", dir}, out, err), 0);
  EXPECT_NE(err.find("run again later"), std::string::npos) << err;
}

}  // namespace
}  // namespace pacedeck::cmd
