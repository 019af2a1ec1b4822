// `pacedeck analyze` in-process against the substitute AI service.
#include "cmd/pacedeck/analyze.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/analysis/limits.h"
#include "internal/analysis/transport.h"
#include "internal/storage/activities.h"
#include "testing/fake_connect/ai_service.h"
#include "testing/fake_connect/environment.h"
#include "testing/support/files.h"

namespace pacedeck::cmd {
namespace {

namespace fs = std::filesystem;
using fake_connect::Answer;

// The key the substitute service is set up with; the tests also search output and log for it.
constexpr const char* kKey = "sk-or-v1-analyze-test-key";

// The figures are chosen for easy checking: 10000 metres in 50 minutes is 5:00 per km. The date
// check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
models::Activity run(std::string id, int day, double metres) {
  models::Activity a;
  a.ID = std::move(id);
  a.Name = "Day " + std::to_string(day) + " Run";
  a.Type = "running";
  EXPECT_TRUE(tether::types::Time::FromCivil(2024, 5, day, 7, 0, 0, 0, 0, a.Date));
  a.Duration = 50 * tether::types::kMinute;
  a.Distance = metres;
  a.Metrics.AvgHeartRate = 148;
  a.Metrics.MaxHeartRate = 171;
  return a;
}

// Gives each test its own service, home directory and configuration, plus two activities. Activity
// 200 is dated 9 May and 100 is dated 1 May, so "latest" means 200 unless a test adds a newer one.
class AnalyzeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = fake_connect::TestService::Start();
    ASSERT_TRUE(s) << s.error().Text();
    // The service has to be running before writeConfig, which puts its port into the base URL.
    service = std::move(*s);
    fake_connect::AddAIRoutes((*service)->routes(), {kKey, std::chrono::milliseconds(0)});
    storage = fs::path(home.path()) / ".pacedeck";
    writeConfig(kKey, "");
    auto store = storage::NewActivityStorage(storage.string());
    ASSERT_TRUE(store.Save(run("100", 1, 8000)));
    ASSERT_TRUE(store.Save(run("200", 9, 10000)));
  }
  // Rewrites the whole file, so a test can change key and model between runs. An empty model
  // leaves the line out, and the default model then applies. The base URL ends in a slash, so the
  // tests cover that form too.
  void writeConfig(const std::string& key, const std::string& model) {
    fs::create_directories(storage);
    std::ofstream(storage / "config.yaml", std::ios::trunc)
        << "garmin:\n  username: u\n  password: p\nopenrouter:\n  apikey: " << key << "\n"
        << (model.empty() ? "" : "  model: " + model + "\n")
        << "  baseurl: " << fake_connect::AIBaseURL((*service)->Port()) << "/\n";
    // Narrows the file, which holds a password and a key, to mode 0600.
    fs::permissions(storage / "config.yaml", fs::perms::owner_read | fs::perms::owner_write);
  }
  // Both functions hold this, so the environment must not be used after the fixture is gone.
  config::Environment env() const {
    return {[this] { return home.path(); }, [this] { return home.path() + "/work"; }};
  }
  // Replaces out and err on each call, so the assertions that follow see the latest run alone.
  // Each run also gets a new transport, so no connection state passes from one to the next.
  int analyze(AnalyzeOptions o) {
    std::ostringstream o1, e1;
    const int rc =
        RunAnalyze(o, o1, e1, env(), analysis::NewCurlStreamTransport(*service->context()));
    out = o1.str();
    err = e1.str();
    return rc;
  }
  size_t requests() const { return (*service)->Requests("POST", fake_connect::kAIPath).size(); }
  // Overrides the standard reply on the AI path until the routes are cleared.
  void answer(Answer a) { (*service)->Handle("POST", fake_connect::kAIPath, std::move(a)); }

  // Declared first and so destroyed last: the directory is still there while the service shuts
  // down.
  testsupport::TempDir home;
  fs::path storage;
  std::unique_ptr<fake_connect::TestService> service;
  std::string out, err;
};

// The other activities come from the summaries, without their series; the one analysed is read
// whole, so its series still reach the prompt.
TEST_F(AnalyzeTest, ThePromptHasTheChosenActivitysSeriesAndTheOthersFigures) {
  auto store = storage::NewActivityStorage(storage.string());
  // Its maximum of 190 is above the 171 of the others. Finding 190 in the prompt shows that
  // figures of activities other than the chosen one were used.
  auto hardest = run("300", 5, 6000);
  hardest.Metrics.MaxHeartRate = 190;
  ASSERT_TRUE(store.Save(hardest));
  auto withSeries = run("400", 12, 5000);
  // Four samples, matching the "4 samples" expected below. They can only come from the activity's
  // own file, since the summaries have no series.
  withSeries.Metrics.HeartRateData = std::vector<double>{120, 150, 165, 170};
  ASSERT_TRUE(store.Save(withSeries));

  ASSERT_EQ(analyze({"400", false}), 0) << err;
  // The assertions read the body the service received, not the printed answer, because the prompt
  // is what is being tested.
  const auto sent = (*service)->Requests("POST", fake_connect::kAIPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("Heart-rate zones (4 samples, zones of the highest maximum heart "
                              "rate on record, 190 bpm)"),
            std::string::npos)
      << sent[0].body;
}

TEST_F(AnalyzeTest, LatestIsAskedOnceThenPrintedFromTheStoreUntilRefreshed) {
  // Default options mean "latest" without a refresh. Nothing is stored yet, so this run has to
  // ask.
  ASSERT_EQ(analyze({}), 0) << err;
  // The answer is built from the request: the newest activity's figures reached the service.
  EXPECT_NE(out.find("## Session summary\n- Running on 2024-05-09 07:00: 10.00 km in 50:00 "
                     "(5:00/km).\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("- Heart rate: average 148 bpm, maximum 171 bpm.\n"), std::string::npos);
  EXPECT_NE(err.find("Analysing 2024-05-09 Day 9 Run with deepseek/deepseek-r1-0528"),
            std::string::npos)
      << err;
  EXPECT_EQ(requests(), 1u);
  const std::string first = out;
  // Stored analyses are named after the activity's ID, here 200.
  const fs::path file = storage / "analyses" / "200.md";
  ASSERT_TRUE(fs::exists(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type; only the owner may read or write
  // the analysis.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Naming the ID must reach the same stored text that "latest" produced, and the request count
  // staying at 1 shows that the service was not asked.
  ASSERT_EQ(analyze({"200", false}), 0) << err;
  EXPECT_EQ(out, first);
  EXPECT_NE(err.find("Stored analysis of 2024-05-09 Day 9 Run"), std::string::npos) << err;
  EXPECT_EQ(requests(), 1u);

  // A stored file edited by hand shows as it is now.
  std::ofstream(file, std::ios::trunc) << "## Mine\n- kept";
  ASSERT_EQ(analyze({"latest", false}), 0);
  // The edited text has no final newline; the command adds one when printing it.
  EXPECT_EQ(out, "## Mine\n- kept\n");

  // Refreshing passes over the edited file. The service builds its answer from the request, so the
  // same activity gives the first text again, and the count rises to 2.
  ASSERT_EQ(analyze({"latest", true}), 0) << err;
  EXPECT_EQ(out, first);
  EXPECT_EQ(requests(), 2u);

  // The log has one line per request and never the key, the prompt or the answer.
  std::ifstream log(storage / "pacedeck.log");
  std::string logText((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(logText.find("AI analysis: model=deepseek/deepseek-r1-0528 status=200"),
            std::string::npos)
      << logText;
  for (const char* secret : {kKey, "Session summary", "Day 9 Run"}) {
    EXPECT_EQ(logText.find(secret), std::string::npos) << secret << "\n" << logText;
  }
}

// A link planted among the activities, newer than them all, is neither followed nor fatal.
TEST_F(AnalyzeTest, ALinkAmongTheActivitiesIsSkippedWithAWarning) {
  const fs::path outside = fs::path(home.path()) / "outside.json";
  // The target is a complete, valid activity dated 20 May. If the link were followed it would
  // become the latest, so the link itself is the only reason to leave it out.
  std::ofstream(outside) << *models::MarshalActivity(run("999", 20, 1000), true);
  const fs::path link = storage / "activities" / "2024-05-20-Planted.json";
  fs::create_symlink(outside, link);
  ASSERT_EQ(analyze({}), 0) << err;
  EXPECT_NE(err.find("Warning: Skipped activity file " + link.string() + ": a symbolic link\n"),
            std::string::npos)
      << err;
  // Picking 9 May proves that the planted entry took no part in the choice.
  EXPECT_NE(err.find("Analysing 2024-05-09 Day 9 Run"), std::string::npos) << err;
}

TEST_F(AnalyzeTest, AnActivityByIDAndUnknownOnes) {
  ASSERT_EQ(analyze({"100", false}), 0) << err;
  EXPECT_NE(out.find("8.00 km"), std::string::npos) << out;
  EXPECT_EQ(analyze({"999", false}), 1);
  // The whole of err is compared, so a stray warning would fail the test as well.
  EXPECT_EQ(err, "Error: no stored activity has the ID \"999\" (\"latest\" takes the newest).\n");
  EXPECT_EQ(out, "");

  // A second directory with a configuration but no activities. It acts as home, working directory
  // and storage path at once, and RunAnalyze is called directly because the fixture's helper would
  // use the fixture's own home.
  testsupport::TempDir empty;
  std::ofstream(fs::path(empty.path()) / "config.yaml")
      << "garmin: {username: u, password: p}\nopenrouter: {apikey: k}\nstoragepath: "
      << empty.path() << "\n";
  fs::permissions(fs::path(empty.path()) / "config.yaml",
                  fs::perms::owner_read | fs::perms::owner_write);
  std::ostringstream o, e;
  EXPECT_EQ(RunAnalyze({}, o, e, {[&] { return empty.path(); }, [&] { return empty.path(); }},
                       analysis::NewCurlStreamTransport(*service->context())),
            1);
  EXPECT_EQ(e.str(), "Error: no activity is stored yet: run \"pacedeck sync\" first.\n");
}

TEST_F(AnalyzeTest, EachServiceFailureEndsWithItsSentenceAndStatusOne) {
  // Defaults cover the common case: the right key and exactly one request. A row without an answer
  // leaves the reply to the standard routes, which is how the wrong key and the unknown model are
  // refused.
  struct Case {
    const char* name;
    std::string key = kKey;
    std::string model;
    std::optional<Answer> answer;
    std::string sentence;  // empty: the broken connection's
    size_t requests = 1;
  };
  Answer rate = Answer::JSON(fake_connect::AIError(429, "Rate limit exceeded"), 429);
  // The 17 here has to come back in the message as "try again in 17 s".
  rate.headers = {{"Retry-After", "17"}};
  // The response starts as a normal stream and the error arrives inside it, so the HTTP status
  // alone does not reveal the failure.
  Answer errorEvent;
  errorEvent.pieces = {fake_connect::AIEvents("## Start")[2],
                       "data: " + fake_connect::AIError(502, "Provider returned error") + "\n\n"};
  Answer empty;
  empty.pieces = fake_connect::AIEvents("");
  Answer cut;
  // One piece of text, then the connection breaks. The unfinished answer below differs in that its
  // response ends normally but without the end mark.
  cut.pieces = {fake_connect::AIEvents("## Start of it")[2]};
  cut.cut = true;
  Answer unfinished;
  unfinished.pieces = fake_connect::AIEvents("## Start of it, and more");
  unfinished.pieces.resize(unfinished.pieces.size() - 2);  // no finish reason, no [DONE]
  Answer hugeError = Answer::JSON(fake_connect::AIError(500, "Internal error"), 500);
  // Pads the JSON with 10 x 1048576 blanks. The sentence must still name the error 500 and its
  // message despite the size of the body.
  hugeError.body.append(size_t{10} << 20, ' ');
  const Case cases[] = {
      {"wrong key", "wrong-key", "", std::nullopt,
       "The AI service refused the API key: check openrouter.apikey in config.yaml."},
      {"unknown model", kKey, fake_connect::kUnknownModel, std::nullopt,
       "The AI service does not know the model \"no/such-model\": check openrouter.model in "
       "config.yaml."},
      {"no credits", kKey, "",
       Answer::JSON(fake_connect::AIError(402, "Insufficient credits"), 402),
       "The AI service account has no credits left: add credits, then try again."},
      {"rate limited", kKey, "", rate,
       "The AI service is rate limiting requests: try again in 17 s."},
      {"error event after 200", kKey, "", errorEvent,
       "The AI service answered with an error 502 (Provider returned error): try again later."},
      {"empty content", kKey, "", empty,
       "The AI service returned nothing: try again, or another model (openrouter.model)."},
      {"cut stream", kKey, "", cut, ""},
      {"a stream that ends before its end mark", kKey, "", unfinished,
       "The AI service's answer stopped before its end and was not stored: try again."},
      {"a 500 with a 10 MB body", kKey, "", hugeError,
       "The AI service answered with an error 500 (Internal error): try again later."},
      {"no key", "", "", std::nullopt,
       "No AI key is set: set openrouter.apikey in " + (storage / "config.yaml").string() +
           " to use the analysis.",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for each case, since an earlier row may have left another key or model behind.
    writeConfig(c.key, c.model);
    if (c.answer) answer(*c.answer);
    (*service)->ClearRequests();
    // Refreshing makes the run skip the lookup of a stored analysis and go straight to the
    // request.
    EXPECT_EQ(analyze({"latest", true}), 1);
    // One request for a failing service also shows that the command does not retry; without a key
    // it stops before sending anything.
    EXPECT_EQ(requests(), c.requests);
    if (!c.sentence.empty()) {
      EXPECT_NE(err.find(std::string("Error: ") + c.sentence + "\n"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("Error: The connection to the AI service broke off"), std::string::npos)
          << err;
    }
    // Holds even for the rows where part of the answer had already been streamed: a partial text
    // is not stored.
    EXPECT_FALSE(fs::exists(storage / "analyses" / "200.md"));
    EXPECT_EQ(err.find(kKey), std::string::npos);
    EXPECT_EQ(out.find(kKey), std::string::npos);
    (*service)->routes().Clear();
    // Puts the standard replies back after clearing, so the next case does not inherit this one's
    // answer.
    fake_connect::AddAIRoutes((*service)->routes(), {kKey, std::chrono::milliseconds(0)});
  }
}

TEST_F(AnalyzeTest, ASingleJSONBodyInsteadOfAStreamWorksToo) {
  // The reply is one JSON document instead of a series of events. Its text already ends in a
  // newline, so the command must not add a second.
  answer(Answer::JSON(fake_connect::AIBody("## Whole\n- at once\n")));
  ASSERT_EQ(analyze({}), 0) << err;
  EXPECT_EQ(out, "## Whole\n- at once\n");
}

TEST_F(AnalyzeTest, AnAnalysesEntryThatIsADirectoryIsAClearErrorAndNothingElseChanges) {
  // Occupies the path where the analysis of the latest activity is looked up. The lookup fails
  // instead of reporting that nothing is stored, and the command ends there.
  fs::create_directories(storage / "analyses" / "200.md");
  // A directory's modification time changes when entries are added or removed, so an equal time
  // afterwards shows that no activity file came or went.
  const auto before = fs::last_write_time(storage / "activities");
  EXPECT_EQ(analyze({}), 1);
  EXPECT_NE(err.find("Error: The analysis file cannot be used ("), std::string::npos) << err;
  EXPECT_NE(err.find("200.md is a directory, not a file"), std::string::npos) << err;
  // The error comes before the request, so no answer is paid for that could not be stored.
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(fs::is_directory(storage / "analyses" / "200.md"));
  EXPECT_EQ(fs::last_write_time(storage / "activities"), before);
}

}  // namespace
}  // namespace pacedeck::cmd
