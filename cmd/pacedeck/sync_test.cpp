/*
 * Runs RunSync and RunLogin in process against a substitute service and a temporary home
 * directory, and judges them by exit status, printed lines, the requests the substitute recorded
 * and the files left in storage. SetUp writes a working config and three activities; a test then
 * changes the account through signin() or single answers through server() before it syncs. Storage
 * and the saved session carry over between syncs in one test, and many tests rely on that to
 * compare a first run with a later one. The request log carries over too, until it is cleared
 * directly or by DetailRequests, so the place of that call decides which run a check covers.
 */
#include "cmd/pacedeck/sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "internal/storage/activities.h"
#include "testing/fake_connect/sample_data.h"
#include "testing/fake_connect/signin_fixture.h"
#include "testing/support/files.h"

namespace pacedeck::cmd {
namespace {

namespace fs = std::filesystem;
using tether::json::Value;

// One entry as the activity list sends it, with `gmt` as "YYYY-MM-DD HH:MM:SS". It has no
// startTimeLocal, averageHR or calories: tests add what they need, and several depend on a field
// being absent.
Value Entry(int64_t id, const std::string& name, const std::string& gmt) {
  return Value{{"activityId", id},    {"activityName", name},
               {"startTimeGMT", gmt}, {"activityType", {{"typeId", 1}, {"typeKey", "running"}}},
               {"distance", 5000.0},  {"duration", 1500.0},
               {"averageSpeed", 3.33}};
}

// Stops at the opening bracket, so what the library prints inside the brackets is not pinned. The
// second line has no level tag because it comes through the progress callback and not through the
// logger.
const char* kSignInLines =
    "[INFO] Starting Garmin authentication\n"
    "Logging in to Garmin Connect (";

class SyncTest : public fake_connect::SignInTest {
 protected:
  // A fatal failure inside the base's SetUp returns only from that function, so it is asked for
  // here before the rest builds on a substitute that did not start.
  void SetUp() override {
    SignInTest::SetUp();
    if (HasFatalFailure()) return;
    storage = home / ".pacedeck" / "data";
    home_.Write(".pacedeck/config.yaml",
                "garmin:\n  username: runner@example.com\n"
                "  password: correct horse battery staple\n"
                "openrouter:\n  apikey: not-a-real-key\n"
                "storagepath: " +
                    storage.string() + "\n");
    // Owner-only, because a config that others may read adds a warning to the output, and some
    // tests compare that output from its first line on.
    fs::permissions(home / ".pacedeck/config.yaml", fs::perms::owner_read | fs::perms::owner_write);
    // Newest first, the order in which the tests expect the saves to be numbered. The second name
    // holds a slash, a colon and spaces to exercise the making of file names.
    signin().Change([](auto& c) {
      c.activities = {Entry(3, "Evening Ride", "2024-03-06 18:00:00"),
                      Entry(2, "Tempo / Track: Tue", "2024-03-05 07:15:00"),
                      Entry(1, "Morning Run", "2024-03-04 07:15:00")};
    });
  }
  // Both directories lie under the temporary one, so the config of the user running the tests is
  // never picked up. The callbacks capture `this`: the result must not outlive the fixture.
  config::Environment Env() const {
    return config::Environment{[this] { return home.string(); },
                               [this] { return (home / "work").string(); }};
  }
  // Replaces `out` with this run's output alone, so checks on an earlier run must come before the
  // next call.
  int Sync(std::string& out, bool all = false) {
    std::ostringstream s;
    int rc = RunSync(s, Env(), context(), garmin::SyncOptions{.all = all});
    out = s.str();
    return rc;
  }
  // The activity IDs whose details were asked for since the last call, in order.
  std::vector<std::string> DetailRequests() {
    std::vector<std::string> ids;
    constexpr std::string_view kPrefix = "/activity-service/activity/";
    for (const auto& r : server().Requests()) {
      if (!r.path.starts_with(kPrefix)) continue;
      // Checked here so that each test using this helper also covers the query and the token. The
      // token is compared with the one valid when the helper is called, not when the request was
      // sent.
      EXPECT_EQ(r.raw_query, "maxChartSize=2000&maxPolylineSize=0");
      EXPECT_EQ(r.Header("Authorization"), signin().AuthToken());
      // Takes what stands between the prefix and the next slash: in
      // "/activity-service/activity/2/details" the prefix is 27 characters long and the next slash
      // is at 28, which leaves the one character "2".
      ids.push_back(
          r.path.substr(kPrefix.size(), r.path.find('/', kPrefix.size()) - kPrefix.size()));
    }
    // Empties the whole log, list and sign-in requests included. Checks on those have to come
    // before this helper is called.
    server().ClearRequests();
    return ids;
  }
  // Reads the store back through its own summaries and then each file they name, keyed by activity
  // ID. A second file with the same ID fails the test, which is how duplicates come to light.
  std::map<std::string, models::Activity> Stored() const {
    const auto store = storage::NewActivityStorage(storage.string());
    auto all = store.LoadSummaries();
    EXPECT_TRUE(all);
    std::map<std::string, models::Activity> byID;
    for (auto& s : *all) {
      auto a = store.LoadFile(s.file);
      EXPECT_TRUE(a);
      if (a) {
        EXPECT_TRUE(byID.emplace(a->ID, *a).second) << "stored twice: " << a->ID;
      }
    }
    return byID;
  }
  // Lists whatever lies in the directory, leftovers of a save included, without going through the
  // store. A directory iterator promises no order, hence the sort.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(storage / "activities"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay above `home`: members are initialised in the order of their declaration, and `home`
  // takes its path from this one.
  testsupport::TempDir home_;
  fs::path home{home_.path()};
  fs::path storage;
};

TEST_F(SyncTest, FirstRunSignsInThenSecondRunLoadsTheSession) {
  std::string out;
  ASSERT_EQ(Sync(out), 0) << out;
  // A search backwards from position 0 can match only at the start, so this checks how the output
  // begins.
  EXPECT_EQ(out.rfind(std::string("[INFO] Starting sync process...\n") + kSignInLines, 0), 0u)
      << out;
  // The second run has every series already and asks for none.
  auto tail = [](int series) {
    // The end both runs share. Only the series count differs: 3 when nothing is stored yet, 0 when
    // the stored series are reused.
    return "[INFO] Fetching 50 activities from Garmin Connect\n"
           "[INFO] Successfully fetched 3 activities\n"
           "[INFO] [1/3] Saved activity: Evening Ride\n"
           "[INFO] [2/3] Saved activity: Tempo / Track: Tue\n"
           "[INFO] [3/3] Saved activity: Morning Run\n"
           "[INFO] Fetched series for " +
           std::to_string(series) +
           " activities\n"
           "[INFO] Successfully synced 3 activities\n";
  };
  // Compared as a suffix, since the sign-in's progress lines in between are the library's own and
  // are not pinned here.
  const std::string signed_in = "[INFO] Authentication successful\n" + tail(3);
  ASSERT_GE(out.size(), signed_in.size());
  EXPECT_EQ(out.substr(out.size() - signed_in.size()), signed_in);
  EXPECT_EQ(out.find(signin().Get().password), std::string::npos);
  // Each space, slash and colon becomes one hyphen: "Tempo / Track: Tue" gives three after "Tempo"
  // and two after "Track". The list is in name order, which the leading date makes oldest first.
  EXPECT_EQ(Files(), (std::vector<std::string>{"2024-03-04-Morning-Run.json",
                                               "2024-03-05-Tempo---Track--Tue.json",
                                               "2024-03-06-Evening-Ride.json"}));

  ASSERT_EQ(Sync(out), 0);
  // The whole output is compared this time: a loaded session prints no sign-in progress, and no
  // warning may slip in.
  EXPECT_EQ(out,
            "[INFO] Starting sync process...\n"
            "[INFO] Starting Garmin authentication\n"
            "[INFO] Loaded existing Garmin session\n" +
                tail(0));
}

// An empty account is a success, with its zero counts still printed, and a lock file that merely
// exists does not hold the sync up.
TEST_F(SyncTest, ZeroActivitiesAndALeftoverLock) {
  signin().Change([](auto& c) { c.activities.clear(); });
  fs::create_directories(storage);
  std::ofstream(storage / "sync.lock") << "";
  std::string out;
  ASSERT_EQ(Sync(out), 0);
  EXPECT_NE(out.find("[INFO] Successfully fetched 0 activities\n"
                     "[INFO] Fetched series for 0 activities\n"
                     "[INFO] Successfully synced 0 activities\n"),
            std::string::npos);
}

TEST_F(SyncTest, FailingSaveInTheMiddleGoesOnAndEndsWithStatusOne) {
  // A directory where the second activity's file belongs makes its rename fail.
  fs::create_directories(storage / "activities" / "2024-03-05-Tempo---Track--Tue.json" / "x");
  std::string out;
  ASSERT_EQ(Sync(out), 1);
  // The failed save has no "[2/3]" line, and the next one is numbered 3: the index is the place in
  // the list, not a count of saves.
  EXPECT_NE(
      out.find("[INFO] [1/3] Saved activity: Evening Ride\n[ERROR] Failed to save activity 2: "),
      std::string::npos)
      << out;
  // The saveFailed callback returns true, so the third activity is still tried. Series are fetched
  // for all three, the unsaved one included, and a single failure is enough to turn the final line
  // into an error.
  EXPECT_NE(out.find("[INFO] [3/3] Saved activity: Morning Run\n"
                     "[INFO] Fetched series for 3 activities\n"
                     "[ERROR] Synced 2 of 3 activities, 1 failed\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Successfully synced"), std::string::npos);
  // The save that failed at its rename must also have cleared away its temporary file.
  for (const auto& f : Files()) EXPECT_EQ(f.rfind("tmp-", 0), std::string::npos) << f;
}

// The first sync fills the store; the later one meets a store it cannot write to. The bytes read
// here are compared at the end with the same file in its new place.
TEST_F(SyncTest, StoreThatTakesNothingSaysSoAndKeepsWhatItHad) {
  std::string out;
  ASSERT_EQ(Sync(out), 0) << out;
  const std::string kept = storage / "activities" / "2024-03-04-Morning-Run.json";
  std::ifstream in(kept);
  const std::string before((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(before.empty());
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string cause;
  } cases[] = {
      // Under "activities" made a plain file no save can create anything.
      {"activities is a file",
       [&] {
         // The good files are moved aside, not deleted, so the end of the test can still read
         // them. A plain file then takes the directory's name.
         fs::rename(storage / "activities", storage / "kept");
         std::ofstream(storage / "activities") << "not a directory";
       },
       "not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ASSERT_EQ(Sync(out), 1) << out;
    EXPECT_NE(out.find("[ERROR] Synced 0 of 3 activities, 3 failed\n"), std::string::npos) << out;
    // Only the start of the temporary name is given, as the rest differs from save to save. The
    // cause is looked for separately, at the end of a line.
    EXPECT_NE(out.find("[ERROR] Failed to save activity 3: failed to create temp file: open " +
                       (storage / "activities").string() + "/tmp-"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(": " + c.cause + "\n"), std::string::npos) << out;
  }
  std::ifstream again(storage / "kept" / "2024-03-04-Morning-Run.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
}

// The first run creates the directory itself and must not warn about it. Only the widened mode
// before the second run brings the warning.
TEST_F(SyncTest, StorageDirectoryOthersMayWriteIsWarnedAboutOnce) {
  std::string out;
  ASSERT_EQ(Sync(out), 0) << out;
  EXPECT_EQ(out.find("[WARN]"), std::string::npos) << out;
  fs::permissions(storage, static_cast<fs::perms>(0777));
  ASSERT_EQ(Sync(out), 0) << out;
  const std::string warning = "[WARN] storage directory " + storage.string() +
                              " is writable by other users, who could plant links to redirect "
                              "its files; make it private with: chmod go-w " +
                              storage.string() + "\n";
  // The warning has to end exactly where the authentication line starts, which proves that it is
  // printed before the sign-in begins. The search after it then shows that there is no second one.
  EXPECT_EQ(out.find(warning), out.find("[INFO] Starting Garmin authentication") - warning.size())
      << out;
  EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos);
}

// Three files hold the same record and differ only in name and age: old with a save's name, new
// with a save's name, and old with a name no save makes. Only the first may go.
TEST_F(SyncTest, TemporaryFilesOfAKilledSaveAreRemovedAndNeverListed) {
  fs::create_directories(storage / "activities");
  const fs::path stale = storage / "activities" / "tmp-123.json";
  const fs::path fresh = storage / "activities" / "tmp-456.json";
  const fs::path foreign = storage / "activities" / "tmp-notes.json";
  // A complete, readable record, so that only the name can keep these files out of the list.
  const std::string record =
      R"({"ID": "9", "Name": "Half written", "Date": "2024-03-01T00:00:00Z"})";
  for (const auto& p : {stale, fresh, foreign}) std::ofstream(p) << record;
  // Written a minute ago by a save that no longer runs.
  const timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
  // Sets both file times a minute back. The fresh file keeps the time of its writing, which is all
  // that tells it from the stale one.
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), old, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, foreign.c_str(), old, 0), 0);

  const auto store = storage::NewActivityStorage(storage.string());
  // The list comes from the summaries: temporary names are left out there.
  auto summaries = store.LoadSummaries();
  ASSERT_TRUE(summaries.has_value());
  EXPECT_TRUE(summaries->empty()) << summaries->front().file;

  std::string out;
  ASSERT_EQ(Sync(out), 0) << out;
  EXPECT_NE(out.find("[INFO] Removed 1 stale temporary files\n"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));    // may belong to a save running right now
  EXPECT_TRUE(fs::exists(foreign));  // not a name a save makes
}

TEST_F(SyncTest, AMistypedKeyIsNamedBeforeTheErrorItCausesAndNoAIKeyIsNeeded) {
  const fs::path file = home / ".pacedeck" / "config.yaml";
  home_.Write(".pacedeck/config.yaml", "garmin:\n  username: runner@example.com\n  passwd: x\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  std::string out;
  EXPECT_EQ(Sync(out), 1);
  // The typo is on the third line of the file, hence ":3:". RunSync prints the warnings before it
  // looks at whether the config loaded, so the reader sees the cause above the error.
  EXPECT_EQ(out, "[INFO] Starting sync process...\n[WARN] " + file.string() +
                     ":3: unknown key garmin.passwd: did you mean garmin.password?\n"
                     "[ERROR] Failed to load config: config validation failed: garmin.password "
                     "required\n");

  // Mended, and without any openrouter key, the sync runs; a file others may read is named.
  home_.Write(".pacedeck/config.yaml",
              "garmin:\n  username: runner@example.com\n"
              "  password: correct horse battery staple\n"
              "storagepath: " +
                  storage.string() + "\n");
  // Readable by others is a warning and not a refusal: the sync still has to end with 0.
  fs::permissions(file, fs::perms(0644));
  EXPECT_EQ(Sync(out), 0) << out;
  EXPECT_NE(out.find("[WARN] " + file.string() +
                     " holds your password and others may read it: chmod 600 " + file.string()),
            std::string::npos)
      << out;
}

TEST_F(SyncTest, FailuresEndWithStatusOne) {
  std::string out;
  // Changes the account, not the config, so the configured password is now wrong. No session has
  // been saved yet, so the sync has no way around signing in.
  signin().Change([](auto& c) { c.password = "something else"; });
  EXPECT_EQ(Sync(out), 1);
  EXPECT_NE(out.find("[ERROR] Authentication failed: authentication error: SSO login failed: "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Successfully synced"), std::string::npos);

  fs::remove(home / ".pacedeck" / "config.yaml");
  EXPECT_EQ(Sync(out), 1);
  // The message names the places in the order they are given here: the working directory, then the
  // home's .pacedeck, then the working directory's .pacedeck.
  EXPECT_EQ(out,
            "[INFO] Starting sync process...\n"
            "[ERROR] Failed to load config: config file not found - expected config.yaml in: " +
                (home / "work").string() + ", " + (home / ".pacedeck").string() + " or " +
                (home / "work" / ".pacedeck").string() + "; `pacedeck init` writes one\n");
}

TEST_F(SyncTest, FetchFailureIsReported) {
  // Sign-in still works and only the list answers 500. With no failed fallback sign-in to report,
  // RunSync takes the "Failed to fetch" branch and passes on the status and the body.
  server().routes().Handle("GET", "/activitylist-service/activities/search/activities",
                           fake_connect::Answer::Text("busy", 500));
  std::string out;
  EXPECT_EQ(Sync(out), 1);
  EXPECT_NE(out.find("[ERROR] Failed to fetch activities: HTTP error (500): busy\n"),
            std::string::npos)
      << out;
}

// Three stages on one storage directory, each with a saved session that the service no longer
// accepts: renewal works, renewal is refused but the password works, and both are refused.
TEST_F(SyncTest, RefusedSessionRenewsOnceAndTheSyncCompletes) {
  signin().Change([](auto& c) { c.tokenLifetime = 3600; });
  std::string out;
  ASSERT_EQ(Sync(out), 0) << out;
  signin().ExpireTokens();
  server().ClearRequests();
  ASSERT_EQ(Sync(out), 0) << out;
  EXPECT_NE(out.find("[INFO] Loaded existing Garmin session\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[INFO] Renewed Garmin session\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[INFO] Successfully synced 3 activities"), std::string::npos) << out;
  // Counted since the log was cleared before this run: one token exchange and no password sent. A
  // renewal repeated for each request would show up here.
  EXPECT_TRUE(server().Requests("POST", "/sso/signin").empty());
  EXPECT_EQ(server().Requests("POST", "/oauth-service/oauth/exchange/user/2.0").size(), 1u);

  // Renewal refused: one sign-in with the password, then the sync goes on.
  signin().RevokeOAuth1();
  signin().ExpireTokens();
  server().ClearRequests();
  ASSERT_EQ(Sync(out), 0) << out;
  EXPECT_NE(out.find("[WARN] Session renewal failed: failed to exchange for OAuth2 token: "),
            std::string::npos)
      << out;
  // The fallback is tried once. Signing in again and again with a password could get an account
  // locked.
  EXPECT_EQ(server().Requests("POST", "/sso/signin").size(), 1u);

  // And when that sign-in fails too, the sync fails as a sign-in.
  signin().RevokeOAuth1();
  signin().ExpireTokens();
  // With the renewal and the password both refused, the list request fails because of the sign-in.
  // RunSync then reports what client.fallbackFailure() holds in place of a fetch error.
  signin().Change([](auto& c) { c.password = "changed elsewhere"; });
  ASSERT_EQ(Sync(out), 1) << out;
  EXPECT_NE(out.find("[ERROR] Authentication failed: authentication error: SSO login failed: the "
                     "service did not accept the e-mail and password"),
            std::string::npos)
      << out;
}

TEST_F(SyncTest, LoginSavesTheSessionOnceWithATicketOrThePassword) {
  std::ostringstream byPassword;
  // An empty ticket means signing in with the config's name and password.
  ASSERT_EQ(RunLogin(byPassword, "", Env(), context()), 0) << byPassword.str();
  const fs::path session = storage / "garmin_session.json";
  EXPECT_NE(byPassword.str().find("Signed in as runner@example.com; session saved to " +
                                  session.string()),
            std::string::npos)
      << byPassword.str();
  EXPECT_TRUE(fs::exists(session));

  // Without this the file of the password login would satisfy the check below even if the ticket
  // login saved nothing.
  fs::remove(session);
  server().ClearRequests();
  std::ostringstream byTicket;
  // A whole address is accepted as well as a bare ticket; the ticket is taken from its query.
  ASSERT_EQ(
      RunLogin(byTicket, "https://x/sso/embed?ticket=" + signin().MintTicket(), Env(), context()),
      0)
      << byTicket.str();
  EXPECT_TRUE(server().Requests("POST", "/sso/signin").empty());
  EXPECT_TRUE(fs::exists(session));

  std::ostringstream bad;
  // The ticket is checked before the config is loaded and before a client exists, so bad text ends
  // the command without a request.
  EXPECT_EQ(RunLogin(bad, "not a ticket", Env(), context()), 1);
  EXPECT_NE(bad.str().find("[ERROR] Invalid ticket: no ticket found"), std::string::npos);
}

TEST_F(SyncTest, SecondFactorWithoutACodeSaysHowToGetIn) {
  // The client may prompt for a code when it has a terminal, and the test would then wait for
  // someone to type one.
  if (isatty(STDIN_FILENO) != 0) GTEST_SKIP() << "sync would ask for the code on this terminal";
  signin().Change([](auto& c) { c.mfaCode = "112233"; });
  std::string out;
  EXPECT_EQ(Sync(out), 1);
  EXPECT_NE(out.find("MFA required - this account asks for a second factor"), std::string::npos)
      << out;
  // The advice is a line of its own after the failure, printed only when the error's kind is
  // NeedsMFA.
  EXPECT_NE(out.find("[ERROR] this account asks for a second factor: run `pacedeck login` once in "
                     "a terminal\n"),
            std::string::npos)
      << out;
  // The same account through a client that is given no source for codes: the error alone must be
  // enough to produce the advice, word for word as the command prints it.
  garmin::Client c("runner@example.com", "correct horse battery staple", storage.string(),
                   garmin::DefaultLibraryFactory(context()));
  auto st = c.Connect(nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(garmin::SignInAdvice(st.error()),
            "this account asks for a second factor: run `pacedeck login` once in a terminal");
}

TEST_F(SyncTest, SeriesFromTheServiceAFailedFetchTriedAgainThenNoneAskedFor) {
  // The second activity's details fail the first time only.
  int asked = 0;
  server().routes().Handle(
      "GET", "/activity-service/activity/2/details", [&](const fake_connect::RecordedRequest&) {
        // Only the first request gets the 500. The counter goes up on each call, so from the
        // second request on the sample details are sent.
        if (asked++ == 0) return fake_connect::Answer::Text("busy", 500);
        return fake_connect::Answer::JSON(tether::json::Marshal(
            fake_connect::SampleActivityDetails(signin().Get().activities[1])));
      });
  std::string out;
  ASSERT_EQ(Sync(out), 0) << out;
  EXPECT_NE(out.find("[WARN] Failed to fetch series for activity 2 (Tempo / Track: Tue): "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[INFO] Fetched series for 2 activities\n"
                     "[INFO] Successfully synced 3 activities\n"),
            std::string::npos)
      << out;
  // The failed one was asked for once and not retried within the run. It costs a warning, not the
  // status: its summary is saved all the same.
  EXPECT_EQ(DetailRequests(), (std::vector<std::string>{"3", "2", "1"}));
  auto first = Stored();
  ASSERT_EQ(first.size(), 3u);
  // No value means not fetched yet, so ask again. An empty list means fetched and found to have
  // nothing, so do not. The next sync makes its choice on this difference.
  EXPECT_EQ(first["2"].Metrics.HeartRateData, std::nullopt);
  EXPECT_EQ(first["2"].Metrics.ElevationData, std::nullopt);
  // The list entries carry no average heart rate: the substitute sends no such channel, which
  // is stored as fetched and empty; an outdoor run has its elevation.
  EXPECT_EQ(first["3"].Metrics.HeartRateData, std::vector<double>{});
  ASSERT_TRUE(first["3"].Metrics.ElevationData);
  EXPECT_GT(first["3"].Metrics.ElevationData->size(), 100u);

  ASSERT_EQ(Sync(out), 0) << out;
  // Only the activity left without series is asked for. The others were saved again from the new
  // list, yet keep the series they had.
  EXPECT_EQ(DetailRequests(), std::vector<std::string>{"2"});
  EXPECT_NE(out.find("[INFO] Fetched series for 1 activities\n"), std::string::npos) << out;
  EXPECT_TRUE(Stored()["2"].Metrics.ElevationData);
  EXPECT_EQ(Stored()["3"], first["3"]);

  ASSERT_EQ(Sync(out), 0) << out;
  EXPECT_TRUE(DetailRequests().empty());
}

// Paging by offset while the list grows at its front: an entry is then served twice, and it must
// be neither counted nor fetched twice.
TEST_F(SyncTest, AllPagesThroughTheWholeHistoryWhileAnActivityArrives) {
  std::vector<Value> history;
  for (int64_t id = 350; id >= 1; --id) {
    // Integer division puts two IDs on one day number: 1 and 2 give 1, 3 and 4 give 2, and 350
    // gives 175. The minutes added below keep the start times distinct and rising with the ID.
    const int64_t day = 1 + (id - 1) / 2;  // two a day
    history.push_back(Entry(id, "Run " + std::to_string(id),
                            tether::types::Time::FromUnix(1700000000 + day * 86400 + id * 60)
                                .Format("%Y-%m-%d %H:%M:%S")));
  }
  signin().Change([&](auto& c) { c.activities = history; });
  // Short series: this is about the paging.
  server().routes().HandlePrefix(
      "GET", "/activity-service/activity/", [](const fake_connect::RecordedRequest&) {
        // The same two heart rate samples for each activity, whatever ID is asked for.
        return fake_connect::Answer::JSON(R"({"metricDescriptors": [{"metricsIndex": 0, "key": )"
                                          R"("directHeartRate"}], "activityDetailMetrics": )"
                                          R"([{"metrics": [120]}, {"metrics": [130]}]})");
      });
  // A new activity appears once the third page is asked for: every later offset shifts by one.
  server().routes().SetWrapper([&](const fake_connect::RecordedRequest& r,
                                   const fake_connect::Handler& next) {
    if (r.path == "/activitylist-service/activities/search/activities" &&
        r.Query("start") == "200") {
      signin().Change([](auto& c) {
        // The size check lets the newcomer in once. The second full run asks for offset 200 too,
        // but finds 351 entries and adds nothing.
        if (c.activities.size() == 350)
          c.activities.insert(c.activities.begin(), Entry(351, "Brand New", "2024-12-31 07:00:00"));
      });
    }
    return next(r);
  });
  std::string out;
  ASSERT_EQ(Sync(out, true), 0) << out;
  std::vector<std::string> starts;
  for (const auto& r :
       server().Requests("GET", "/activitylist-service/activities/search/activities")) {
    EXPECT_EQ(r.Query("limit"), "100");
    starts.push_back(r.Query("start"));
  }
  // The fourth page is the last: with the newcomer the list has 351 entries, so offset 300 yields
  // 51, fewer than the limit of 100, and no fifth page is asked for.
  EXPECT_EQ(starts, (std::vector<std::string>{"0", "100", "200", "300"}));
  // The first two pages bring IDs 350 to 151. After the insertion offset 200 starts at 151 again,
  // so the third page adds 99 new ones, making 299, and the last adds 51 to 1, making 350. The
  // newcomer at offset 0 has been passed by.
  for (const char* line :
       {"[INFO] Fetched 100 activities...\n", "[INFO] Fetched 200 activities...\n",
        "[INFO] Fetched 299 activities...\n", "[INFO] Fetched 350 activities...\n",
        "[INFO] [350/350] Saved activity: Run 1\n", "[INFO] Fetched series for 350 activities\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(out.ends_with("[INFO] Successfully synced 350 activities\n")) << out;
  auto stored = Stored();
  EXPECT_EQ(stored.size(), 350u);
  for (int64_t id = 1; id <= 350; ++id) EXPECT_EQ(stored.count(std::to_string(id)), 1u) << id;
  auto asked = DetailRequests();
  EXPECT_EQ(asked.size(), 350u);
  // Equal sizes for the list and the set show that no ID was asked for twice, not even 151, which
  // was listed twice.
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), 350u);

  // The next full run takes the newcomer and asks for its series alone.
  ASSERT_EQ(Sync(out, true), 0) << out;
  EXPECT_EQ(DetailRequests(), std::vector<std::string>{"351"});
  EXPECT_EQ(Stored().size(), 351u);
  EXPECT_TRUE(out.ends_with("[INFO] Successfully synced 351 activities\n")) << out;
}

// An evening run in Chicago and a morning run in Tokyo, each on the other side of midnight
// GMT: both are filed, listed and shown under their local day, whatever the machine's zone.
TEST_F(SyncTest, ActivitiesAreFiledAndShownUnderTheirLocalDay) {
  // Only the two clock readings are sent, with no zone. Their difference gives the offset: 19:30
  // is five hours behind 00:30 of the next day, and Tokyo's 08:00 is nine hours ahead of 23:00 the
  // day before.
  Value chicago = Entry(2, "Evening Run", "2026-09-05 00:30:00");
  chicago["startTimeLocal"] = "2026-09-04 19:30:00";
  Value tokyo = Entry(1, "Morning Run", "2026-09-04 23:00:00");
  tokyo["startTimeLocal"] = "2026-09-05 08:00:00";
  signin().Change([&](auto& c) { c.activities = {chicago, tokyo}; });
  const char* before = std::getenv("TZ");
  // Copied at once, since the pointer from getenv may no longer be valid after setenv changes the
  // variable.
  const std::string saved = before != nullptr ? before : "";
  // The second pass syncs onto the files of the first, so it also shows that a change of the
  // machine's zone neither renames nor duplicates them.
  for (const char* zone : {"America/Chicago", "Asia/Tokyo"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    std::string out;
    ASSERT_EQ(Sync(out), 0) << out;
    EXPECT_EQ(Files(), (std::vector<std::string>{"2026-09-04-Evening-Run.json",
                                                 "2026-09-05-Morning-Run.json"}));
    auto stored = Stored();
    EXPECT_EQ(models::LocalStart(stored["2"]).RFC3339(), "2026-09-04T19:30:00-05:00");
    EXPECT_EQ(models::LocalStart(stored["1"]).RFC3339(), "2026-09-05T08:00:00+09:00");
    // The stored date stays the GMT instant; the local day is worked out beside it and does not
    // replace it.
    EXPECT_EQ(stored["2"].Date.RFC3339(), "2026-09-05T00:30:00Z");
    // The list's rows carry the same day.
    auto summaries = storage::NewActivityStorage(storage.string())
                         .ReadSummaries(storage::SummaryCheck::EveryFile);
    ASSERT_TRUE(summaries) << summaries.error().Text();
    ASSERT_EQ(summaries->list.size(), 2u);
    // The Chicago run comes first although its local clock reads earlier: its instant, 00:30 GMT
    // on the 5th, is the later of the two.
    EXPECT_EQ(summaries->list.Date(0).Format("%Y-%m-%d %H:%M:%S"), "2026-09-04 19:30:00");
    EXPECT_EQ(summaries->list.Date(1).Format("%Y-%m-%d %H:%M:%S"), "2026-09-05 08:00:00");
  }
  // An unset TZ and an empty one mean different things to the C library, so the variable is
  // removed if it was not there before.
  if (before != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// A file saved under the GMT day keeps its name: the next sync finds it by the activity's ID.
TEST_F(SyncTest, AFileNamedByItsGMTDayIsKeptNotDuplicated) {
  Value chicago = Entry(2, "Evening Run", "2026-09-05 00:30:00");
  chicago["startTimeLocal"] = "2026-09-04 19:30:00";
  signin().Change([&](auto& c) { c.activities = {chicago}; });
  models::Activity older;
  older.ID = "2";
  older.Name = "Evening Run";
  older.Type = "running";
  older.Date = *tether::types::ParseRFC3339("2026-09-05T00:30:00Z");
  // Both series have to be present for the sync to ask for nothing. The elevation is empty on
  // purpose: that counts as fetched.
  older.Metrics.HeartRateData = std::vector<double>{120, 130};
  older.Metrics.ElevationData = std::vector<double>{};
  auto text = models::MarshalActivity(older, true);
  ASSERT_TRUE(text);
  fs::create_directories(storage / "activities");
  testsupport::WriteFile((storage / "activities" / "2026-09-05-Evening-Run.json").string(), *text);
  std::string out;
  ASSERT_EQ(Sync(out), 0) << out;
  EXPECT_EQ(Files(), std::vector<std::string>{"2026-09-05-Evening-Run.json"});
  EXPECT_TRUE(DetailRequests().empty()) << "the stored series are kept";
  auto stored = Stored();
  // The record written by hand had no local start, so this day shows that the sync updated the
  // contents while the file kept its old name.
  EXPECT_EQ(models::LocalDay(stored["2"]), "2026-09-04");
  EXPECT_EQ(stored["2"].Metrics.HeartRateData, (std::vector<double>{120, 130}));
}

// What the list sends is kept, and what it leaves out is recorded, not made a zero.
TEST_F(SyncTest, TheListsOtherFiguresAndWhatItLeftOut) {
  // One entry with the optional figures, one nearly bare. A zero heart rate is a figure that was
  // sent, while a null or a missing key counts as not sent.
  Value full = Entry(2, "Tempo", "2026-09-05 06:00:00");
  full["description"] = "Felt strong";
  full["activityType"]["typeKey"] = "lap_swimming";
  full["movingDuration"] = 1400.5;
  full["elapsedDuration"] = 1600.0;
  full["maxSpeed"] = 1.5;
  full["averageHR"] = 0.0;
  full["aerobicTrainingEffect"] = 3.1;
  full["anaerobicTrainingEffect"] = 0.0;
  full["activityTrainingLoad"] = 85.2;
  Value bare = Entry(1, "Walk", "2026-09-04 06:00:00");
  bare["averageHR"] = nullptr;
  signin().Change([&](auto& c) { c.activities = {full, bare}; });
  std::string out;
  ASSERT_EQ(Sync(out), 0) << out;
  auto stored = Stored();
  const models::Activity& a = stored["2"];
  EXPECT_EQ(a.Description, "Felt strong");
  EXPECT_EQ(models::SportName(a.Type), "Lap swimming");
  // 1400.5 seconds are stored as 1400: the fraction is dropped.
  EXPECT_EQ(a.MovingDuration, 1400 * tether::types::kSecond);
  EXPECT_EQ(a.ElapsedDuration, 1600 * tether::types::kSecond);
  // The list gives metres per second and the store keeps kilometres per hour: 1.5 times 3.6 is
  // 5.4.
  EXPECT_DOUBLE_EQ(*a.Metrics.MaxSpeed, 5.4);
  EXPECT_EQ(a.Metrics.AerobicTrainingEffect, 3.1);
  EXPECT_EQ(a.Metrics.AnaerobicTrainingEffect, 0.0);
  EXPECT_EQ(a.Metrics.TrainingLoad, 85.2);
  EXPECT_TRUE(a.Sent("AvgHeartRate")) << "a zero the service sent";
  EXPECT_FALSE(a.Sent("Calories"));
  EXPECT_FALSE(a.Sent("TrainingStress"));
  const models::Activity& b = stored["1"];
  EXPECT_FALSE(b.Sent("AvgHeartRate"));
  EXPECT_FALSE(b.MovingDuration);
  EXPECT_FALSE(b.Metrics.AerobicTrainingEffect);
  EXPECT_TRUE(b.Description.empty());
}

// A malformed details answer leaves the series unfetched and the next sync asks again; a
// well-formed one without the channel is stored as fetched and empty.
TEST_F(SyncTest, MalformedDetailsAreAskedForAgainWellFormedOnesAreNot) {
  signin().Change([&](auto& c) {
    c.activities = {Entry(2, "Broken", "2026-09-05 06:00:00"),
                    Entry(1, "Whole", "2026-09-04 06:00:00")};
  });
  server().routes().Handle("GET", "/activity-service/activity/2/details",
                           [](const fake_connect::RecordedRequest&) {
                             // Valid JSON with a null where the list of channels belongs. It must
                             // not pass for an activity without channels, which would never be
                             // asked for again.
                             return fake_connect::Answer::JSON(
                                 R"({"metricDescriptors": null, "activityDetailMetrics": []})");
                           });
  server().routes().Handle("GET", "/activity-service/activity/1/details",
                           [](const fake_connect::RecordedRequest&) {
                             // Three samples whose middle one has no heart rate, and no elevation
                             // channel at all.
                             return fake_connect::Answer::JSON(R"({"measurementCount": 2,
                               "metricDescriptors": [{"metricsIndex": 0, "key": "sumDuration"},
                                                     {"metricsIndex": 1, "key": "directHeartRate"}],
                               "activityDetailMetrics": [{"metrics": [0, 100]},
                                                         {"metrics": [5, null]},
                                                         {"metrics": [10, 120]}]})");
                           });
  std::string out;
  ASSERT_EQ(Sync(out), 0) << out;
  EXPECT_NE(out.find("[WARN] Failed to fetch series for activity 2 (Broken): activity details: "
                     "metricDescriptors is not a list"),
            std::string::npos)
      << out;
  auto stored = Stored();
  EXPECT_FALSE(stored["2"].Metrics.HeartRateData);
  EXPECT_FALSE(stored["2"].Metrics.ElevationData);
  EXPECT_EQ(stored["1"].Metrics.TimeData, (std::vector<double>{0, 5, 10}));
  ASSERT_TRUE(stored["1"].Metrics.HeartRateData);
  // The missing reading becomes NaN at index 1, so index 2 still pairs 120 with second 10. Left
  // out, it would move 120 to second 5.
  EXPECT_TRUE(std::isnan((*stored["1"].Metrics.HeartRateData)[1])) << "a gap, not a shift";
  EXPECT_EQ(stored["1"].Metrics.ElevationData, std::vector<double>{});
  // Called only to empty the log, so that the next check sees the second run's requests alone.
  DetailRequests();
  ASSERT_EQ(Sync(out), 0) << out;
  EXPECT_EQ(DetailRequests(), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace pacedeck::cmd
