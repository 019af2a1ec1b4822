// The tether program's data and statistics requests end to end.

#include "cmd/tether/program_fixture.h"
#include "cmd/tether/run.h"
#include "tether/credentials/environment.h"
#include "tether/types/date.h"
#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace tether::cli::testing {
namespace {

using fake_connect::Answer;

// Runs the tether program's data and statistics requests against a fake service and checks the
// exit status, the printed text and the paths asked for. A test replaces the fixture's sample
// answers with Handle where it needs special ones, calls run, then compares targets with the
// expected paths. SetUp saves a session beforehand, so a run that gets past its options prints
// this line first and needs no sign-in. The last fixture calls the program in-process instead,
// with its own environment, working directory and fixed clock, to test what happens without -date.
constexpr char kLoaded[] = "Loaded existing session\n";

class RequestsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here. Without this line a session would be written into a fixture that is not
    // ready.
    if (IsSkipped() || HasFatalFailure()) return;
    signedInBefore();
  }
  // The JSON a run printed after the session line.
  json::Value printed(const RunResult& r) {
    EXPECT_EQ(r.out.rfind(kLoaded, 0), 0u) << r.out;
    // sizeof counts the closing NUL, hence the minus one: 25 becomes 24 characters to drop. The
    // min keeps substr from throwing when the output is shorter than the session line, so the test
    // reports the text instead of dying.
    auto v = json::Parse(r.out.substr(std::min(r.out.size(), sizeof kLoaded - 1)));
    EXPECT_TRUE(v) << r.out;
    // Text that does not parse has already been counted as a failure above; the null value lets
    // the caller's own checks run and fail too.
    return v ? *v : json::Value();
  }
};

TEST_F(RequestsTest, BodyBatteryRecordInFieldOrder) {
  server().Handle("GET", "/wellness-service/wellness/dailyStress/2024-03-05",
                  Answer::JSON(R"({"userProfilePK": 7, "calendarDate": "2024-03-05",
                    "startTimestampGMT": "2024-03-05T00:00:00.0", "endTimestampGMT": null,
                    "startTimestampLocal": "2024-03-05T01:00:00.0", "maxStressLevel": 61,
                    "avgStressLevel": 30, "stressChartYAxisOrigin": -1,
                    "stressValuesArray": [[1709596800000, 20], [1709597700000, -1]],
                    "bodyBatteryValuesArray": [[1709596800000, "MEASURED", 50, 2.0]],
                    "stressValueDescriptorsDTOList": [{"key": "timestamp", "index": 0}]})"));
  // The -days 9 has no effect on a data request: the check of the targets at the end finds the one
  // day's path and no other.
  auto r = run({"-data", "bodybattery", "-date", "2024-03-05", "-days", "9"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole text is compared because order and number format matter here. Members keep a set
  // order and are printed even when the answer lacks them: stressChartValueOffset becomes 0,
  // endTimestampLocal becomes null. The timestamps gain a zone, "Z" for GMT and +01:00 for the
  // local one, which is an hour ahead in the answer. 2.0 is printed as 2, and the free-form
  // descriptor has its keys sorted, index before key.
  EXPECT_EQ(r.out, std::string(kLoaded) + R"({
  "userProfilePk": 7,
  "calendarDate": "2024-03-05",
  "startTimestampGmt": "2024-03-05T00:00:00Z",
  "endTimestampGmt": null,
  "startTimestampLocal": "2024-03-05T01:00:00+01:00",
  "endTimestampLocal": null,
  "maxStressLevel": 61,
  "avgStressLevel": 30,
  "stressChartValueOffset": 0,
  "stressChartYAxisOrigin": -1,
  "stressValuesArray": [
    [
      1709596800000,
      20
    ],
    [
      1709597700000,
      -1
    ]
  ],
  "bodyBatteryValuesArray": [
    [
      1709596800000,
      "MEASURED",
      50,
      2
    ]
  ],
  "stressValueDescriptorsDtoList": [
    {
      "index": 0,
      "key": "timestamp"
    }
  ],
  "bodyBatteryValueDescriptorsDtoList": null
}
)");
  EXPECT_EQ(targets("/wellness-service"),
            std::vector<std::string>{"/wellness-service/wellness/dailyStress/2024-03-05"});
}

TEST_F(RequestsTest, SleepOfTheSampleNight) {
  auto r = run({"-data", "sleep", "-date", "2024-03-05"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The path holds the display name, which the saved session lacks, so the program has to ask the
  // profile service for it before this request.
  EXPECT_EQ(targets("/wellness-service"),
            std::vector<std::string>{"/wellness-service/wellness/dailySleepData/runner42"
                                     "?nonSleepBufferMinutes=60&date=2024-03-05"});
  auto v = printed(r);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.size(), 2u);
  const json::Value& dto = v["daily_sleep_dto"];
  EXPECT_EQ(dto["calendarDate"], "2024-03-05");
  // A comparison with 0 is enough to show that the nested score was read and not left at its
  // default.
  EXPECT_GT(dto["sleepScores"]["totalSleepSeconds"], 0);
  EXPECT_TRUE(v["sleep_movement"].is_array());
  // The whole night after the specified members, the local times with the user's offset.
  EXPECT_EQ(dto["deepSleepSeconds"].get<int64_t>() + dto["lightSleepSeconds"].get<int64_t>() +
                dto["remSleepSeconds"].get<int64_t>(),
            dto["sleepTimeSeconds"].get<int64_t>());
  EXPECT_TRUE(dto["scores"]["overall"].contains("qualifierKey"));
  EXPECT_TRUE(dto["sleepStartTimestampLocal"].get<std::string>().ends_with("+01:00"));

  // The session saved before the display name was kept learnt it once, and keeps it.
  EXPECT_EQ(targets("/userprofile-service").size(), 1u);
  // The name must reach the session file and not just the memory of the first run, because the
  // next run is a new process. That run asks for another night, and the count of profile requests
  // stays at one.
  auto saved = json::Parse(readFile(session()));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["display_name"], "runner42");
  r = run({"-data", "sleep", "-date", "2024-03-06"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(targets("/userprofile-service").size(), 1u);
}

TEST_F(RequestsTest, WeightOfTheDaysEndingAtTheDate) {
  auto r = run({"-data", "weight", "-date", "2024-03-05", "-days", "30"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Both ends of the range count: February 5 to 29 gives 25 days in the leap year 2024 and March 1
  // to 5 gives 5, together 30. The start is therefore 29 days before the date.
  EXPECT_EQ(targets("/weight-service"),
            std::vector<std::string>{
                "/weight-service/weight/dateRange?startDate=2024-02-05&endDate=2024-03-05"});
  auto v = printed(r);
  EXPECT_EQ(v["startDate"], "2024-02-05");
  // The loop below would pass on an empty list, so a fair number of entries is required first.
  ASSERT_GT(v["dateWeightList"].size(), 10u);
  for (const auto& e : v["dateWeightList"]) {
    // The bounds fit a person's weight in kilograms; a value left in grams, such as 75000, would
    // fail the upper one.
    EXPECT_GT(e["weightKg"].get<double>(), 60) << e.dump();
    EXPECT_LT(e["weightKg"].get<double>(), 95) << e.dump();
  }
}

TEST_F(RequestsTest, DataWithoutResultPrintsNull) {
  // Three kinds of answer count as no data: status 204 without a body, a sleep record whose id is
  // null, and a 404 for hrv even though it carries a JSON message. Each gives status 0 and prints
  // null, unlike the 500 in FailuresAreFatalAndLeaveTheOutputFileAlone.
  server().Handle("GET", "/wellness-service/wellness/dailyStress/2024-03-05", Answer::Status(204));
  // The path is given without the query string that the program adds to the sleep request.
  server().Handle("GET", "/wellness-service/wellness/dailySleepData/runner42",
                  Answer::JSON(R"({"dailySleepDTO": {"id": null}})"));
  server().Handle("GET", "/hrv-service/hrv/2024-03-05", Answer::Status(204));
  server().Handle("GET", "/hrv-service/hrv/2024-03-06", Answer::JSON(R"({"message":"x"})", 404));
  const std::pair<const char*, const char*> cases[] = {{"bodybattery", "2024-03-05"},
                                                       {"sleep", "2024-03-05"},
                                                       {"hrv", "2024-03-05"},
                                                       {"hrv", "2024-03-06"}};
  for (const auto& [kind, date] : cases) {
    auto r = run({"-data", kind, "-date", date});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kLoaded) + "null\n") << kind;
  }
}

TEST_F(RequestsTest, DataRequestWinsOverStats) {
  // No -date is given, so the day asked for depends on the clock; the test counts the requests and
  // does not compare their paths.
  auto r = run({"-stats", "steps", "-data", "hrv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(printed(r)["hrvSummary"].is_object());
  EXPECT_EQ(targets("/hrv-service").size(), 1u);
  EXPECT_TRUE(targets("/usersummary-service").empty());
}

TEST_F(RequestsTest, SixtyDaysInThreeRequestsOldestFirst) {
  auto r = run({"-stats", "steps", "-date", "2024-03-31", "-days", "60"});
  EXPECT_EQ(r.status, 0) << r.err;
  // One request covers at most 28 days and the pages are taken backwards from the last day: March
  // 4 to 31 is 28 days, February 5 to March 3 is 28, and the remaining 4 are February 1 to 4. The
  // requests thus go newest first, while the printed list runs oldest first.
  EXPECT_EQ(
      targets("/usersummary-service"),
      (std::vector<std::string>{"/usersummary-service/stats/steps/daily/2024-03-04/2024-03-31",
                                "/usersummary-service/stats/steps/daily/2024-02-05/2024-03-03",
                                "/usersummary-service/stats/steps/daily/2024-02-01/2024-02-04"}));
  auto v = printed(r);
  ASSERT_TRUE(v.is_array());
  ASSERT_GT(v.size(), 40u);
  // Starting on the day before the range makes the first comparison check the lower bound as well.
  // Dates written year first sort as text in calendar order, and the strict comparison also rules
  // out a day printed twice where two pages meet.
  std::string previous = "2024-01-31";
  for (const auto& e : v) {
    // An entry without a date yields an empty string, which sorts before any date and so fails the
    // next check.
    std::string date = e.value("calendar_date", "");
    EXPECT_LT(previous, date);
    previous = date;
    EXPECT_EQ(e.size(), 4u) << e.dump();  // calendar_date, step_goal, total_distance, total_steps
  }
  EXPECT_LE(previous, "2024-03-31");
}

TEST_F(RequestsTest, RangesAtThePageSize) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{"-stats", "stress", "-date", "2024-03-31", "-days", "28"},
       {"/usersummary-service/stats/stress/daily/2024-03-04/2024-03-31"}},
      {{"-stats", "hydration", "-date", "2024-03-31", "-days", "29"},
       {"/usersummary-service/stats/hydration/daily/2024-03-04/2024-03-31",
        "/usersummary-service/stats/hydration/daily/2024-03-03/2024-03-03"}},
      {{"-stats", "intensity", "-date", "2024-03-01"},
       {"/usersummary-service/stats/intensity_minutes/daily/2024-03-01/2024-03-01"}},
  };
  for (const auto& c : cases) {
    // The server is shared by the cases and keeps what it was asked, so without this the second
    // case would also see the first one's path.
    server().ClearRequests();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(targets("/usersummary-service"), c.want);
  }
}

TEST_F(RequestsTest, DaysOutOfRangeIsAUsageErrorAndRequestsNothing) {
  // The values lie just outside the limits 1 and 3650 and well beyond them on either side.
  for (const char* days : {"0", "-3", "3651", "999999999"}) {
    SCOPED_TRACE(days);
    server().ClearRequests();
    auto r = run({"-stats", "hrv", "-date", "2024-03-31", "-days", days});
    EXPECT_EQ(r.status, 2);
    // Empty output shows that the range is checked before the session is loaded, since loading
    // prints its line.
    EXPECT_EQ(r.out, "");
    // Only the start is compared, as the rest of the usage text follows it.
    EXPECT_EQ(r.err.rfind(std::string("invalid value \"") + days +
                              "\" for flag -days: must be between 1 and 3650\nUsage of tether:",
                          0),
              0u)
        << r.err;
    EXPECT_TRUE(server().Requests().empty());
  }
}

TEST_F(RequestsTest, OutputThatCannotBeWrittenIsAFailure) {
  const std::string tether = binary_.string();
  struct Case {
    std::string name;
    std::string shell;  // runs the program as "$0 ..." with its output sent somewhere
    std::string message;
  } cases[] = {
      {"standard output on a full device", "exec \"$0\" -stats steps -date 2024-03-31 >/dev/full",
       "failed to write output: no space left on device"},
      // A file size limit stands in for a full disk: the write fails part-way.
      {"output file on a full disk",
       "trap '' XFSZ; ulimit -f 1; exec \"$0\" -stats steps -date 2024-03-31 -days 60 "
       "-output out.json",
       "Failed to write output file: write out.json: file too large"},
  };
  writeFile(work_ / "out.json", "[\"the previous result\"]");
  // The mode differs from the 0644 a new file gets in OutputFileGetsJSONWithoutLineBreak, so the
  // last check can tell a kept mode from a default one.
  fs::permissions(work_ / "out.json", static_cast<fs::perms>(0640));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_connect::ProcessSpec spec;
    spec.env = processEnv();
    // The first argument after the script becomes $0 in the shell, which brings the program's path
    // in without quoting it inside the script.
    spec.argv = {"/bin/sh", "-c", c.shell, tether};
    spec.cwd = work_.string();
    auto done = fake_connect::RunProcess(spec);
    ASSERT_TRUE(done) << done.error().Text();
    EXPECT_EQ(done->exit_status, 1) << done->err;
    EXPECT_EQ(fatalMessage(done->err), c.message);
    // A failed write must leave the earlier result whole, so the new text may not go straight into
    // the file.
    EXPECT_EQ(readFile(work_ / "out.json"), "[\"the previous result\"]");
    // No file whose name starts with .tether- may remain in the directory after a failure.
    for (const auto& e : fs::directory_iterator(work_))
      EXPECT_EQ(e.path().filename().string().rfind(".tether-", 0), std::string::npos) << e.path();
  }
  // A good run replaces the file in one step and keeps its mode.
  auto r = run({"-stats", "steps", "-date", "2024-03-31", "-output", "out.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(work_ / "out.json").front(), '[');
  EXPECT_NE(readFile(work_ / "out.json"), "[\"the previous result\"]");
  EXPECT_EQ(modeOf(work_ / "out.json"), static_cast<fs::perms>(0640));
}

TEST_F(RequestsTest, OddStatisticsAnswersDoNotStopTheProgram) {
  const std::string path = "/usersummary-service/stats/hrv/daily/2024-03-31/2024-03-31";
  struct Case {
    std::string answer;
    std::string want;
  } cases[] = {
      {R"({"calendarDate": "2024-03-31", "values": {"hrv": 50}})", "[]"},
      {R"("not a list")", "[]"},
      {R"([1, "two", null, [{"restingHR": 1}]])",
       "[\n  1,\n  \"two\",\n  null,\n  [\n    {\n      \"restingHR\": 1\n    }\n  ]\n]"},
      {R"([{"calendarDate": "2024-03-31", "values": "n/a"}, {"values": {}}])",
       "[\n  {\n    \"calendar_date\": \"2024-03-31\",\n    \"values\": \"n/a\"\n  },\n  {}\n]"},
      {R"([{"calendarDate": "2024-03-31", "note": "<b>&", "values": {"restingHR": 5000.0,
           "hrvWeeklyAverage": 0.1, "tiny": 1e-7, "huge": 1e21, "nested": {"deepValue": []}}}])",
       "[\n  {\n    \"calendar_date\": \"2024-03-31\",\n    \"hrv_weekly_average\": 0.1,\n"
       "    \"huge\": 1e+21,\n    \"nested\": {\n      \"deep_value\": []\n    },\n"
       "    \"note\": \"\\u003cb\\u003e\\u0026\",\n    \"resting_hr\": 5000,\n"
       "    \"tiny\": 1e-7\n  }\n]"},
  };
  for (const auto& c : cases) {
    // Each round sets a new answer for the same path, which takes the place of the one before.
    server().Handle("GET", path, Answer::JSON(c.answer));
    auto r = run({"-stats", "hrv", "-date", "2024-03-31"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kLoaded) + c.want + "\n") << c.answer;
  }
}

TEST_F(RequestsTest, RawPrintsTheAnswersAsReceived) {
  // The odd spacing, the 52.0, the unknown key and the 1e2 would all change if the answer were
  // parsed and printed again. The program adds just the final line break.
  const std::string night = R"({"hrvSummary" : {"weeklyAvg":52.0, "unknownKey": [1e2]},
 "hrvReadings":[]} )";
  server().Handle("GET", "/hrv-service/hrv/2024-03-05", Answer::JSON(night));
  auto r = run({"-raw", "-data", "hrv", "-date", "2024-03-05"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kLoaded) + night + "\n");

  server().Handle("GET", "/wellness-service/wellness/dailyStress/2024-03-05", Answer::Status(204));
  // Status 204 has no body to pass on, so null is printed to keep the output valid JSON.
  r = run({"-raw", "-data", "bodybattery", "-date", "2024-03-05"});
  EXPECT_EQ(r.out, std::string(kLoaded) + "null\n");

  // The pages of 60 days, oldest first, each as sent.
  const char* pages[][2] = {
      {"/usersummary-service/stats/steps/daily/2024-03-04/2024-03-31", R"([{"p": 1}])"},
      {"/usersummary-service/stats/steps/daily/2024-02-05/2024-03-03", R"([ {"p":2} ])"},
      {"/usersummary-service/stats/steps/daily/2024-02-01/2024-02-04", "[]"}};
  for (const auto& [path, body] : pages) server().Handle("GET", path, Answer::JSON(body));
  r = run({"-raw", "-stats", "steps", "-date", "2024-03-31", "-days", "60"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The pages arrive newest first, so nothing can be printed until the last one is in. They become
  // elements of an outer list and are not merged, which is why the empty oldest page still shows
  // as [].
  EXPECT_EQ(r.out, std::string(kLoaded) + "[\n[],\n" + R"([ {"p":2} ])" + ",\n" + R"([{"p": 1}])" +
                       "\n]\n");
  EXPECT_TRUE(json::Parse(r.out.substr(sizeof kLoaded - 1)));
}

TEST_F(RequestsTest, OutputFileGetsJSONWithoutLineBreak) {
  auto r =
      run({"-stats", "steps", "-date", "2024-03-31", "-days", "3", "-output", "steps.json"}, {}, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kLoaded) + "Results saved to steps.json\n");
  std::string content = readFile(work_ / "steps.json");
  // Calling front or back on an empty string is undefined, so the test has to stop here in that
  // case.
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.front(), '[');
  // The closing bracket is the last byte: the line break that ends the result on standard output
  // is left out of a file.
  EXPECT_EQ(content.back(), ']');
  EXPECT_TRUE(json::Parse(content));
  EXPECT_EQ(modeOf(work_ / "steps.json"), static_cast<fs::perms>(0644));

  // The old content is longer than the new, so writing over it without cutting it would leave x
  // characters after null.
  writeFile(work_ / "null.json", std::string(100, 'x'));
  server().Handle("GET", "/hrv-service/hrv/2024-03-05", Answer::Status(204));
  r = run({"-data", "hrv", "-date", "2024-03-05", "-output", "null.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(work_ / "null.json"), "null");
}

TEST_F(RequestsTest, FailuresAreFatalAndLeaveTheOutputFileAlone) {
  // This is the newest page and so the first one asked for; its failure ends the whole 60-day
  // request.
  server().Handle("GET", "/usersummary-service/stats/steps/daily/2024-03-04/2024-03-31",
                  Answer::JSON(R"({"message":"boom"})", 500));
  server().Handle("GET", "/wellness-service/wellness/dailyStress/2024-03-05", Answer::JSON("[1]"));
  server().Handle("GET", "/hrv-service/hrv/2024-03-05",
                  Answer::JSON(R"({"hrvSummary": {"weeklyAvg": "high"}})"));
  writeFile(work_ / "out.json", "old");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-stats", "steps", "-date", "2024-03-31", "-days", "60", "-output", "out.json"},
       R"(Failed to get steps stats: HTTP error (500): {"message":"boom"})"},
      {{"-data", "bodybattery", "-date", "2024-03-05", "-output", "out.json"},
       "Failed to get bodybattery data: I/O error: Invalid response format"},
      {{"-data", "hrv", "-date", "2024-03-05", "-output", "out.json"},
       "Failed to get hrv data: hrv of 2024-03-05: json: cannot unmarshal string into field "
       "HRVSummary.weekly_avg of type int64"},
      {{"-raw", "-stats", "steps", "-date", "2024-03-31", "-days", "60", "-output", "out.json"},
       R"(Failed to get steps stats: HTTP error (500): {"message":"boom"})"},
      {{"-stats", "steps", "-output", (work_ / "no" / "such" / "dir.json").string()},
       "Failed to write output file: open " + (work_ / "no" / "such" / "dir.json").string() +
           ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kLoaded);
    EXPECT_EQ(fatalMessage(r.err), c.message);
    EXPECT_EQ(readFile(work_ / "out.json"), "old");
  }
}

// In-process, so the clock can be set: without -date the day is yesterday in the local zone.
class DefaultDayTest : public RequestsTest {
 protected:
  // Variables of the run's own; ".env" goes into it, never into this process's environment.
  struct MapEnvironment : credentials::Environment {
    std::map<std::string, std::string> vars;
    // No value means the variable is not set, which differs from one set to an empty string.
    std::optional<std::string> Lookup(const std::string& key) const override {
      auto it = vars.find(key);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    }
    void Set(const std::string& key, const std::string& value) override { vars[key] = value; }
  };

  void SetUp() override {
    RequestsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    saved_cwd_ = fs::current_path();
    // The program looks for .env and its session file in the current directory, and an in-process
    // run shares that with the test.
    fs::current_path(work_);
    // 2024-03-31T20:00:00Z: already April 1 east of +04:00.
    context()->clock = [] { return types::Time::FromUnix(1711915200); };
  }
  void TearDown() override {
    // An empty path means SetUp returned before changing directory, so there is nothing to
    // restore. The directory is left before the base class tears down.
    if (!saved_cwd_.empty()) fs::current_path(saved_cwd_);
    RequestsTest::TearDown();
  }
  int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    MapEnvironment env;
    // Each run starts from a fresh copy, so what one run takes from .env cannot reach the next.
    env.vars = service_->Variables();
    return cli::Run(args, out, err, env, context());
  }
  // The local date of the clock, `days` later.
  std::string LocalDate(int days) {
    // The expected date uses the same clock and zone as the program, so the tests hold wherever
    // they run. With -1, a machine on UTC gets 2024-03-30, while one at +05:00, where it is
    // already April 1, gets 2024-03-31.
    return types::AddDays(context()->Now().Local(), days)->Format("%Y-%m-%d");
  }
  fs::path saved_cwd_;
};

TEST_F(DefaultDayTest, DataAndStatsUseYesterdaysLocalDate) {
  std::ostringstream out, err;
  EXPECT_EQ(Run({"-data", "bodybattery"}, out, err), 0) << err.str();
  EXPECT_EQ(Run({"-stats", "steps", "-days", "2"}, out, err), 0) << err.str();
  EXPECT_EQ(targets("/wellness-service"),
            std::vector<std::string>{"/wellness-service/wellness/dailyStress/" + LocalDate(-1)});
  // Two days ending yesterday start the day before it: on UTC the path ends in
  // 2024-03-29/2024-03-30.
  EXPECT_EQ(targets("/usersummary-service"),
            std::vector<std::string>{"/usersummary-service/stats/steps/daily/" + LocalDate(-2) +
                                     "/" + LocalDate(-1)});
}

TEST_F(DefaultDayTest, FatalLineCarriesLocalDateAndTime) {
  std::ostringstream out, err;
  server().Handle("GET", "/wellness-service/wellness/dailyStress/" + LocalDate(-1),
                  Answer::JSON("[1]"));
  EXPECT_EQ(Run({"-data", "bodybattery"}, out, err), 1);
  EXPECT_EQ(out.str(), kLoaded);
  // The fixed clock allows an exact comparison of the whole line; on UTC it starts with 2024/03/31
  // 20:00:00.
  EXPECT_EQ(err.str(), context()->Now().Local().Format("%Y/%m/%d %H:%M:%S") +
                           " Failed to get bodybattery data: I/O error: Invalid response "
                           "format\n");
}

}  // namespace
}  // namespace tether::cli::testing
