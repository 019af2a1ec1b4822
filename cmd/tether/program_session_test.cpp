// The tether program end to end: options, credentials, sessions, tokens and the listing.

#include "cmd/tether/options.h"
#include "cmd/tether/program_fixture.h"
#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace tether::cli::testing {
namespace {

// Runs the tether program against a fake service and follows it from its options through .env, the
// saved session and sign-in to the tokens or the activity listing. The fixtures change what the
// service answers through signin().Change and prepare .env or the session file in the work
// directory before run is called. The tests then compare status, output, requests and the files
// left behind. Several call run more than once in one test, because the session file written by
// one run decides whether the next one signs in.
json::Value activity(int64_t id, const char* name, const char* key, double distance,
                     double duration, const char* start) {
  // A list of pairs that start with a string becomes a JSON object. The one start text serves as
  // both local and GMT time.
  return {{"activityId", id},
          {"activityName", name},
          {"startTimeLocal", start},
          {"startTimeGMT", start},
          {"activityType", {{"typeId", 1}, {"typeKey", key}}},
          {"eventType", {{"typeId", 9}, {"typeKey", "uncategorized"}}},
          {"distance", distance},
          {"duration", duration}};
}

// The expected text for the first three activities of ListingTest. 10500 metres become 10.50 km,
// and 3725.9 seconds become 1:02:05 with the fraction dropped, as 0.5 becomes 00:00. A distance or
// duration of 0 has no line at all, while an empty start keeps its Date label. The T and the .0 of
// the second start time are gone.
const char kListing[] =
    "\n=== Recent Activities ===\n"
    "1. Morning Run\n   Type: running\n   Date: 2024-03-05 07:15:00\n"
    "   Distance: 10.50 km\n   Duration: 1:02:05\n\n"
    "2. Stretch <&>\n   Type: yoga\n   Date: 2024-03-04 18:00:00\n   Duration: 00:00\n\n"
    "3. Gym\n   Type: strength_training\n   Date: \n\n";

class ListingTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    signin().Change([](auto& c) {
      // The three copies made below bring the list to seven, so items 4 to 7 all bear the name
      // Sixth. Tests that compare the listing cut the list down first.
      c.activities = {activity(3, "Morning Run", "running", 10500, 3725.9, "2024-03-05 07:15:00"),
                      activity(2, "Stretch <&>", "yoga", 0, 0.5, "2024-03-04T18:00:00.0"),
                      activity(1, "Gym", "strength_training", 0, 0, ""),
                      activity(0, "Sixth", "running", 1, 1, "2024-03-01 10:00:00")};
      // Only five are asked for; make a sixth to show it.
      for (int i = 0; i < 3; ++i) c.activities.push_back(c.activities.back());
    });
  }
};

TEST_F(ListingTest, FirstRunSignsInAndSavesSessionNextRunReusesIt) {
  // Leaves just the three activities that kListing describes.
  signin().Change([](auto& c) { c.activities.resize(3); });
  // The service's profile carries a zone-less "levelUpdateDate"; sign-in must read it.
  auto first = run({}, {}, 0);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, signInLines() + kListing);
  // The file holds tokens, so nobody but its owner may read or write it.
  EXPECT_EQ(modeOf(session()), static_cast<fs::perms>(0600));
  // The library's full layout: the OAuth1 token is what renews the session later.
  auto saved = json::Parse(readFile(session()));
  ASSERT_TRUE(saved) << readFile(session());
  EXPECT_EQ((*saved)["auth_token"], "Bearer access-token-3f8a1d");
  EXPECT_EQ((*saved)["oauth1_token"]["oauth_token"], "oauth1-token-5e7d");
  EXPECT_EQ((*saved)["oauth2_token"]["access_token"], "access-token-3f8a1d");
  // This is the zero time; finding it would mean that the creation time was never set.
  EXPECT_NE((*saved)["oauth2_token"]["CreatedAt"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(signIns(), 1u);
  EXPECT_EQ(targets("/activitylist-service"),
            std::vector<std::string>{
                "/activitylist-service/activities/search/activities?limit=5&start=0"});

  auto second = run({});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.out, std::string("Loaded existing session\n") + kListing);
  // The count did not move, so the second run worked from the saved file alone.
  EXPECT_EQ(signIns(), 1u);
}

TEST_F(ListingTest, QuietPrintsOnlyTheResult) {
  struct Case {
    std::vector<std::string> args;
    bool signedIn;
    std::string outStart;  // the whole output when empty
  } cases[] = {
      {{"-q"}, false, "\n=== Recent Activities ===\n1. Morning Run\n"},
      {{"-q"}, true, "\n=== Recent Activities ===\n1. Morning Run\n"},
      {{"-q", "-stats", "steps", "-date", "2024-03-31"}, true, "[\n  {\n    \"calendar_date\""},
      {{"-q", "-output", "out.json", "-stats", "steps", "-date", "2024-03-31"}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The first case leaves a session behind, so each round removes it and writes one only where
    // the case asks for it.
    fs::remove(session());
    if (c.signedIn) signedInBefore();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.outStart.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << r.out;
    }
    EXPECT_EQ(r.out.find("session"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // The last case prints nothing, so the file is the one sign that its request was carried out.
  EXPECT_NE(readFile(work_ / "out.json").find("total_steps"), std::string::npos);
}

TEST_F(ListingTest, ListsFiveAtMost) {
  signedInBefore();
  auto r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  // Item 5 must be there and item 6 must not, although the service holds seven activities.
  EXPECT_NE(r.out.find("\n5. Sixth\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\n6. "), std::string::npos) << r.out;
}

TEST_F(ListingTest, NoActivitiesPrintsHeadingOnly) {
  signin().Change([](auto& c) { c.activities.clear(); });
  signedInBefore();
  auto r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Loaded existing session\n\n=== Recent Activities ===\n");
}

TEST_F(ListingTest, RefusedOldSessionSignsInOnceAndListingGoesOn) {
  // A three-field session of an earlier version has no OAuth1 token to renew with.
  writeSession("Bearer expired");
  signin().Change([](auto& c) { c.activities.resize(1); });
  auto r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  // The order of the lines is the order of the steps: load, refusal, attempted renewal, then a
  // full sign-in. The listing follows and is checked apart.
  EXPECT_EQ(
      r.out.rfind("Loaded existing session\n"
                  "Session expired, renewing...\n"
                  "Session renewal failed: the session holds no OAuth1 token to renew with\n" +
                      signInLines(),
                  0),
      0u)
      << r.out;
  EXPECT_NE(r.out.find("1. Morning Run"), std::string::npos) << r.out;
  // The new session has to replace the refused one, or the next run would go through all this
  // again.
  EXPECT_EQ(readFile(session()).find("Bearer expired"), std::string::npos);
  EXPECT_EQ(signIns(), 1u);
}

TEST_F(ListingTest, RefusedSessionAndFailedSignInEndAsFailedLogin) {
  writeSession("Bearer expired");
  // With renewal ruled out and the password wrong, both ways to a new session are closed.
  writeEnv("GARMIN_EMAIL=" + signin().Get().email + "\nGARMIN_PASSWORD=wrong\n");
  auto r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fatalMessage(r.err),
            "Login failed: authentication error: SSO login failed: the service did not accept the "
            "e-mail and password (page title: GARMIN Authentication Application)");
  // One sign-in attempt, no loop.
  EXPECT_EQ(server().Requests("POST", "/sso/signin").size(), 1u);
  // The session file is written only after a successful sign-in, so the old one is still there.
  EXPECT_NE(readFile(session()).find("Bearer expired"), std::string::npos);
}

TEST_F(ListingTest, SessionFilesThatDoNotLoadMeanSignIn) {
  // The contents are text that is not JSON, an empty file, JSON of the wrong type, and an object
  // with a number where text belongs.
  for (const char* content : {"garbage", "", "[1,2]", "{\"domain\": 5}"}) {
    SCOPED_TRACE(content);
    // The run before has put a good session here, so the bad content is written again each round.
    writeFile(session(), content);
    signin().Change([](auto& c) { c.activities.resize(1); });
    auto r = run({});
    EXPECT_EQ(r.status, 0) << r.err;
    // Sign-in lines at the very start mean that the program neither claimed to have loaded a
    // session nor stopped with an error.
    EXPECT_EQ(r.out.rfind(signInLines(), 0), 0u) << r.out;
    EXPECT_NE(readFile(session()).find("\"auth_token\": \"Bearer access-token-3f8a1d\""),
              std::string::npos);
  }
}

TEST_F(ListingTest, UnsavableSessionIsReportedAndRunGoesOn) {
  // A directory under the session's name can be neither read nor written as a file, so loading
  // fails first and leads to sign-in, and saving fails afterwards. The user still gets the
  // listing, with the report printed before it.
  fs::create_directory(session());
  signin().Change([](auto& c) { c.activities.resize(1); });
  auto r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, signInLines() +
                       "Failed to save session: I/O error: Failed to write session file: open "
                       "garmin_session.json: is a directory\n"
                       "\n=== Recent Activities ===\n"
                       "1. Morning Run\n   Type: running\n   Date: 2024-03-05 07:15:00\n"
                       "   Distance: 10.50 km\n   Duration: 1:02:05\n\n");
}

class CredentialsTest : public ProgramTest {};

TEST_F(CredentialsTest, MissingDotEnvFailsEvenWithEnvironmentSet) {
  fs::remove(work_ / ".env");
  auto r = run(
      {}, {{"GARMIN_EMAIL", signin().Get().email}, {"GARMIN_PASSWORD", signin().Get().password}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fatalMessage(r.err),
            "Failed to load credentials: error loading .env file: open .env: no such file or "
            "directory");
  // The credentials are loaded before anything is sent, so a missing file costs no request.
  EXPECT_EQ(server().RequestCount(), 0u);
}

TEST_F(CredentialsTest, EnvironmentWinsOverDotEnv) {
  // Both values in the file are wrong, so the sign-in can succeed only with those from the
  // environment.
  writeEnv("GARMIN_EMAIL=nobody@example.com\nGARMIN_PASSWORD=wrong\n");
  auto r = run({"-tokens"}, {{"GARMIN_EMAIL", signin().Get().email},
                             {"GARMIN_PASSWORD", signin().Get().password}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(signInLines(), 0), 0u) << r.out;
}

TEST_F(CredentialsTest, MissingOrJunkCredentials) {
  struct Case {
    std::string env_file;
    std::string message;
  } cases[] = {
      {"GARMIN_PASSWORD=x\n", "Failed to load credentials: GARMIN_EMAIL not found in .env file"},
      {"GARMIN_EMAIL=a@b.c\nGARMIN_PASSWORD=\n",
       "Failed to load credentials: GARMIN_PASSWORD not found in .env file"},
      {"# mine\nGARMIN_EMAIL=a@b.c\nGARMIN_PASSWORD secret\n",
       "Failed to load credentials: error loading .env file: line 3: expected KEY=value"},
  };
  for (const auto& c : cases) {
    writeEnv(c.env_file);
    auto r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fatalMessage(r.err), c.message);
    // The faulty line may hold a password, so the message names its number and not its text.
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
  }
}

TEST_F(CredentialsTest, CommentsQuotesAndExportAreAccepted) {
  // One file puts together a comment line, the export prefix, single quotes with a comment after
  // them, a blank line and double quotes.
  writeEnv("# account\nexport GARMIN_EMAIL='" + signin().Get().email +
           "'  # me\n\nGARMIN_PASSWORD=\"" + signin().Get().password + "\"\n");
  auto r = run({"-tokens"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CredentialsTest, FailedSignInIsFatalPrintsNoPageAndSavesNothing) {
  // A wrong password brings the sign-in page back, with a fresh CSRF token in it.
  writeEnv("GARMIN_EMAIL=" + signin().Get().email + "\nGARMIN_PASSWORD=wrong\n");
  auto r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("No existing session found, logging in with credentials from .env...\n", 0),
            0u);
  EXPECT_EQ(fatalMessage(r.err),
            "Login failed: authentication error: SSO login failed: the service did not accept the "
            "e-mail and password (page title: GARMIN Authentication Application)");
  // Neither the password that was tried nor the token from the returned page may show up in either
  // stream.
  for (const std::string& secret : {std::string("wrong"), signin().Get().csrf}) {
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << secret;
  }
  // Any markup from the page would bring this character with it.
  EXPECT_EQ(r.out.find("<"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(session()));
}

TEST_F(CredentialsTest, SecondFactorIsAFailure) {
  // Only the title of the page that answers the sign-in is changed, and that is enough for the
  // program to see that a second factor is wanted.
  signin().Change([](auto& c) { c.answerTitle = "Enter MFA code for login"; });
  auto r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fatalMessage(r.err),
            "Login failed: authentication error: MFA required - this account asks for a second "
            "factor: run in a terminal, set TETHER_MFA_CODE, or use a browser ticket");
  EXPECT_FALSE(fs::exists(session()));
}

TEST_F(CredentialsTest, DomainFromEnvironmentIsUsedForSignIn) {
  // The default domain is set to a useless value, so the run succeeds only if GARMIN_DOMAIN goes
  // before it.
  auto r = run({"-tokens"}, {{"GARMIN_DOMAIN", server_domain()}, {"TETHER_DEFAULT_DOMAIN", "x"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(signInLines(), 0), 0u) << r.out;
}

TEST_F(CredentialsTest, ServiceNamedInTheEnvFileIsTheOneUsed) {
  // The two variables are kept out of the program's environment, which leaves .env as their only
  // source. The file must therefore be read before the service's address is chosen.
  unset_ = {"TETHER_DEFAULT_DOMAIN", "TETHER_CONSUMER_URL"};
  const auto vars = service_->Variables();
  writeEnv("GARMIN_EMAIL=" + signin().Get().email + "\nGARMIN_PASSWORD=\"" +
           signin().Get().password +
           "\"\nTETHER_DEFAULT_DOMAIN=" + vars.at("TETHER_DEFAULT_DOMAIN") +
           "\nTETHER_CONSUMER_URL=" + vars.at("TETHER_CONSUMER_URL") + "\n");
  auto r = run({"-tokens"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(signInLines(), 0), 0u) << r.out;
  // A sign-in that went through still has to be one in which the service turned nothing down.
  EXPECT_TRUE(signin().Refusals().empty());
}

class TokensTest : public ProgramTest {};

// The token's expiry comes from the clock; it is checked apart and then left out.
std::string withoutExpiry(std::string out, const types::Time& before, const types::Time& after) {
  static const std::regex kExpires("\"ExpiresAt\": \"([^\"]+)\"");
  std::smatch m;
  // Text without the field is returned unchanged; the caller's comparison then fails, since it
  // expects the <expiry> mark.
  if (!std::regex_search(out, m, kExpires)) return out;
  auto at = types::ParseRFC3339(m[1].str());
  // The token lasts 3600 seconds from some moment between before and after, with one second of
  // slack at each end. With before at 12:00:00 and after at 12:00:02, times from 12:59:59 to
  // 13:00:03 pass. A bad time is returned in place of the output, so the failed comparison shows
  // it.
  if (!at || *at < before.Add(3599 * types::kSecond) || after.Add(3601 * types::kSecond) < *at) {
    return "bad ExpiresAt: " + m[1].str();
  }
  return std::regex_replace(out, kExpires, "\"ExpiresAt\": \"<expiry>\"");
}

TEST_F(TokensTest, BothTokensAfterSignInAndAfterLoadedSession) {
  auto before = types::SystemNow();
  // -tokens goes before -data and -stats, which is why the two services are later found to have
  // had no request.
  auto first = run({"-tokens", "-data", "sleep", "-stats", "steps"});
  auto after = types::SystemNow();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  static const std::regex kCreated("\"CreatedAt\": \"[^\"]+\"");
  const std::string tokens =
      "{\n"
      "  \"oauth1\": {\n"
      "    \"oauth_token\": \"oauth1-token-5e7d\",\n"
      "    \"oauth_token_secret\": \"oauth1-secret-9c2b\",\n"
      "    \"domain\": \"" +
      server_domain() +
      "\"\n"
      "  },\n"
      "  \"oauth2\": {\n"
      "    \"access_token\": \"access-token-3f8a1d\",\n"
      "    \"token_type\": \"Bearer\",\n"
      "    \"expires_in\": 3600,\n"
      "    \"refresh_token\": \"refresh-token-77aa\",\n"
      "    \"scope\": \"CONNECT_READ CONNECT_WRITE\",\n"
      "    \"CreatedAt\": <created>,\n"
      "    \"ExpiresAt\": \"<expiry>\"\n"
      "  }\n"
      "}\n";
  // The creation time changes with every run, so it is swapped for a fixed mark before the texts
  // are compared.
  EXPECT_EQ(std::regex_replace(withoutExpiry(first.out, before, after), kCreated,
                               "\"CreatedAt\": <created>"),
            signInLines() + tokens);
  // The marks would hide a zero time, so it is looked for in the text as printed.
  EXPECT_EQ(first.out.find("0001-01-01T00:00:00Z"), std::string::npos) << first.out;
  EXPECT_TRUE(targets("/wellness-service").empty());
  EXPECT_TRUE(targets("/usersummary-service").empty());

  auto second = run({"--tokens=true"});
  EXPECT_EQ(second.status, 0) << second.err;
  // The times taken around the first run still apply, because the loaded session keeps the expiry
  // it was given at sign-in.
  EXPECT_EQ(std::regex_replace(withoutExpiry(second.out, before, after), kCreated,
                               "\"CreatedAt\": <created>"),
            "Loaded existing session\n" + tokens);
}

TEST_F(TokensTest, SwitchSetFalseFallsThroughToListing) {
  signedInBefore();
  auto r = run({"-tokens=false"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A switch set to false counts as not given. The heading stands alone because this fixture has
  // put no activities into the service.
  EXPECT_EQ(r.out, "Loaded existing session\n\n=== Recent Activities ===\n");
}

class OptionsTest : public ProgramTest {};

TEST_F(OptionsTest, HelpAndBadOptionsStopBeforeAnythingElse) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-h"}, 0, Usage()},
      {{"--help"}, 0, Usage()},
      {{"-tok"}, 2, "flag provided but not defined: -tok\n" + Usage()},
      {{"-days", "x"}, 2, "invalid value \"x\" for flag -days: parse error\n" + Usage()},
      {{"-stats"}, 2, "flag needs an argument: -stats\n" + Usage()},
      {{"extra", "-tokens"}, 2, "unexpected argument: \"extra\"\n" + Usage()},
      {{"-stats", "Steps", "-output", "out.json"},
       2,
       "invalid value \"Steps\" for flag -stats: unknown stats type\n" + Usage()},
      {{"-data", "Sleep"},
       2,
       "invalid value \"Sleep\" for flag -data: unknown data type\n" + Usage()},
      {{"-data", "sleep", "-date", "2024-02-30"},
       2,
       "invalid value \"2024-02-30\" for flag -date: parsing time \"2024-02-30\" as "
       "\"2006-01-02\": day out of range\n" +
           Usage()},
  };
  fs::remove(work_ / ".env");  // nothing after the options is reached
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The case with -output is refused before the file is opened.
  EXPECT_FALSE(fs::exists(work_ / "out.json"));
  auto v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("tether ", 0), 0u) << v.out;
  EXPECT_EQ(v.err, "");
  // The count covers all the runs above, the one for --version included.
  EXPECT_EQ(server().RequestCount(), 0u);
}

}  // namespace
}  // namespace tether::cli::testing
