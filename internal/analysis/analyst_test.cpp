/*
 * Runs the Analyst against a scripted transport that plays back prepared replies, and checks what
 * comes out on each side: the returned text, the pieces shown, the stored analysis, the request
 * sent and the log. Each test, and each case within a table or loop, builds its own Fixture with a
 * fresh temporary store, so an analysis found there can only come from that very request. The
 * failure tests check that the store stays empty as well as which problem is reported.
 */
#include "internal/analysis/analyst.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/analysis/test_transport.h"
#include "testing/support/files.h"

namespace pacedeck::analysis {
namespace {

using testing::ScriptedTransport;
using testing::StreamOf;

// Begins with "sk-or", which the echo test also uses alone, as the start of a key that is never
// completed.
constexpr const char* kKey = "sk-or-v1-secret-test-key";

// Keeps each line with its level prefix in front, so a test can compare the whole line, level
// included.
class RecordingLog : public garmin::Logger {
 public:
  void Write(garmin::Level level, const std::string& message) override {
    lines.push_back(std::string(garmin::LevelPrefix(level)) + message);
  }
  std::vector<std::string> lines;
};

// Each call builds an equal activity. Analyses are stored by ID, so asking with one copy and
// looking up with another finds the same entry.
models::Activity activity() {
  models::Activity a;
  a.ID = "1001";
  a.Name = "Easy Run";
  a.Type = "running";
  EXPECT_TRUE(tether::types::Time::FromCivil(2024, 5, 2, 7, 0, 0, 0, 0, a.Date));
  a.Duration = 30 * tether::types::kMinute;
  a.Distance = 6000;
  return a;
}

// The order of the members matters: the analyst is built last, from the members above it, and
// destroyed first, so the log outlives it as the constructor demands. Its clock captures `this`,
// so a Fixture has to stay where it was made.
struct Fixture {
  testsupport::TempDir tmp;
  std::shared_ptr<ScriptedTransport> net = std::make_shared<ScriptedTransport>();
  RecordingLog log;
  std::chrono::steady_clock::time_point now{};
  // The base URL ends in a slash on purpose: the request must still have a single slash before
  // "chat/completions".
  Analyst analyst{Settings{kKey, "vendor/model-x", "https://ai.example/api/v1/"},
                  net,
                  AnalysisStore(tmp.path()),
                  [] { return tether::Result<std::vector<models::Activity>>({activity()}); },
                  &log,
                  [this] {
                    // Each reading moves the time on by 1.5 s. Ask reads the clock once at its
                    // start and once after the reply, at 1.5 s and 3.0 s, so the log says
                    // seconds=1.5. One more reading in between would make it 3.0.
                    now += std::chrono::milliseconds(1500);
                    return now;
                  }};
};

TEST(Analyst, StreamsTheTextStoresItAndLogsOneLineWithoutSecrets) {
  Fixture f;
  const std::string text = "## Summary\n- Easy and steady.\n## Next\n- Rest.\n";
  f.net->pieces = StreamOf(text);
  std::string seen;
  std::stop_source cancel;
  auto got = f.analyst.Ask(
      activity(), [&](std::string_view p) { seen += p; }, cancel.get_token());
  ASSERT_TRUE(got) << got.error().Text("m");
  // The returned, shown and stored texts are compared separately, since each leaves Ask by its own
  // way.
  EXPECT_EQ(*got, text);
  EXPECT_EQ(seen, text);
  auto stored = f.analyst.Stored(activity());
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ(**stored, text);

  const auto reqs = f.net->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].url, "https://ai.example/api/v1/chat/completions");
  // Request writes these names with capitals; the lower-case lookups rely on header names being
  // matched without regard to case.
  EXPECT_EQ(*tether::client::FindHeader(reqs[0].headers, "authorization"),
            std::string("Bearer ") + kKey);
  EXPECT_EQ(*tether::client::FindHeader(reqs[0].headers, "content-type"), "application/json");
  const auto body = nlohmann::json::parse(reqs[0].body);
  EXPECT_EQ(body["model"], "vendor/model-x");
  // The second message carries the prompt, where the activity's 6000 metres appear as 6.00 km.
  EXPECT_NE(body["messages"][1]["content"].get<std::string>().find("- Distance: 6.00 km"),
            std::string::npos);

  // Comparing the whole line also proves that neither the key nor any of the answer is in it. The
  // token counts come from the scripted stream; it gives no total, so total_tokens is left out.
  ASSERT_EQ(f.log.lines.size(), 1u);
  EXPECT_EQ(f.log.lines[0],
            "[INFO] AI analysis: model=vendor/model-x status=200 seconds=1.5 prompt_tokens=900 "
            "completion_tokens=120");
}

TEST(Analyst, EachFailureReadsAsASentenceAUserCanActOn) {
  // `status`, `headers` and `pieces` script the reply, and `transportFailure` makes the transport
  // itself fail. A null `sentence` means that only the kind of problem is checked.
  struct Case {
    const char* name;
    int status;
    tether::client::Headers headers;
    std::vector<std::string> pieces;
    std::optional<Failure> transportFailure;
    Problem want;
    const char* sentence;
  };
  // The status alone does not settle the problem: a 404 whose message speaks of the model is
  // ModelNotFound, while a 404 with an HTML page is Refused. The Retry-After value "30" has to
  // reach the sentence as "30 s". Two cases break after part of the text has arrived with status
  // 200, once by an error event in the stream and once by the transport, and neither may count as
  // an answer.
  const Case cases[] = {
      {"401",
       401,
       {},
       {R"({"error":{"code":401,"message":"No auth credentials found"}})"},
       {},
       Problem::KeyRefused,
       "The AI service refused the API key: check openrouter.apikey in config.yaml."},
      {"402",
       402,
       {},
       {R"({"error":{"code":402,"message":"Insufficient credits"}})"},
       {},
       Problem::NoCredits,
       "The AI service account has no credits left: add credits, then try again."},
      {"429 with Retry-After",
       429,
       {{"Retry-After", "30"}},
       {},
       {},
       Problem::RateLimited,
       "The AI service is rate limiting requests: try again in 30 s."},
      {"429 without",
       429,
       {},
       {},
       {},
       Problem::RateLimited,
       "The AI service is rate limiting requests: try again later."},
      {"400 naming the model",
       400,
       {},
       {R"({"error":{"code":400,"message":"vendor/model-x is not a valid model ID"}})"},
       {},
       Problem::ModelNotFound,
       "The AI service does not know the model \"vendor/model-x\": check openrouter.model in "
       "config.yaml."},
      {"404 naming the model",
       404,
       {},
       {R"({"error":{"message":"Model not found"}})"},
       {},
       Problem::ModelNotFound,
       nullptr},
      {"404 of a wrong address",
       404,
       {},
       {"<html>no such page</html>"},
       {},
       Problem::Refused,
       "The AI service answered with an error 404: try again later."},
      {"500 with a message",
       500,
       {},
       {R"({"error":{"message":"overloaded"}})"},
       {},
       Problem::Refused,
       "The AI service answered with an error 500 (overloaded): try again later."},
      {"timed out",
       200,
       {},
       {},
       FailureOf(Problem::TimedOut),
       Problem::TimedOut,
       "The AI service did not answer within 120 s: try again later."},
      {"empty text",
       200,
       {},
       StreamOf(""),
       {},
       Problem::Empty,
       "The AI service returned nothing: try again, or another model (openrouter.model)."},
      {"only blanks", 200, {}, StreamOf(" \n \n"), {}, Problem::Empty, nullptr},
      {"an error event after 200",
       200,
       {},
       {StreamOf("## Part")[0],
        "data: {\"error\":{\"code\":502,\"message\":\"provider died\"}}\n\n"},
       {},
       Problem::Refused,
       "The AI service answered with an error 502 (provider died): try again later."},
      {"cut off",
       200,
       {},
       {StreamOf("## Part")[0]},
       FailureOf(Problem::Broken, "connection reset"),
       Problem::Broken,
       "The connection to the AI service broke off before the answer was complete (connection "
       "reset): try again."},
      {"unreachable",
       0,
       {},
       {},
       FailureOf(Problem::Unreachable, "could not connect"),
       Problem::Unreachable,
       "Cannot reach the AI service (could not connect): check openrouter.baseurl in config.yaml "
       "and the network."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.net->status = c.status;
    f.net->headers = c.headers;
    f.net->pieces = c.pieces;
    f.net->failure = c.transportFailure;
    std::stop_source cancel;
    // No onText here: Ask has to cope with an empty function, also in the cases where text arrives
    // before the failure.
    auto got = f.analyst.Ask(activity(), {}, cancel.get_token());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().problem, c.want) << got.error().Text("vendor/model-x");
    if (c.sentence != nullptr) {
      EXPECT_EQ(got.error().Text("vendor/model-x"), c.sentence);
    }
    // Nothing is stored for a failed request, and the log still has its line.
    auto stored = f.analyst.Stored(activity());
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->has_value());
    // A request that fails still writes exactly one line, even when no reply came at all.
    ASSERT_EQ(f.log.lines.size(), 1u);
    EXPECT_NE(f.log.lines[0].find(std::string("failed=") + ProblemName(c.want)), std::string::npos)
        << f.log.lines[0];
  }
}

TEST(Analyst, AKeyQuotedBackByTheServiceIsNeverShown) {
  Fixture f;
  f.net->status = 500;
  // The key stands inside the service's own error message, which becomes part of the sentence
  // shown to the user.
  f.net->pieces = {std::string(R"({"error":{"message":"bad key )") + kKey + R"("}})"};
  std::stop_source cancel;
  auto got = f.analyst.Ask(activity(), {}, cancel.get_token());
  ASSERT_FALSE(got);
  const std::string text = got.error().Text("m");
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  // The rest of the message must survive: only the key is replaced, not the whole detail.
  EXPECT_NE(text.find("bad key ***"), std::string::npos) << text;
  for (const auto& l : f.log.lines) EXPECT_EQ(l.find(kKey), std::string::npos) << l;
}

TEST(Analyst, AKeyEchoedInTheStreamedTextIsNeitherShownNorStored) {
  // Split across pieces, twice in a row, and a start of it left at the very end.
  const std::string echoed = std::string("## Summary\nYour key: ") + kKey + kKey + ".\nsk-or";
  // Two keys in a row give six stars. The last "sk-or" is held back as a possible key until the
  // stream ends, then comes out unchanged because nothing completed it.
  const std::string want = "## Summary\nYour key: ******.\nsk-or";
  // Different piece lengths cut the 24-character key at different places.
  for (size_t every : {1, 5, 7, 64}) {
    SCOPED_TRACE(every);
    Fixture f;
    f.net->pieces = StreamOf(echoed, every);
    std::string seen;
    std::stop_source cancel;
    auto got = f.analyst.Ask(
        activity(), [&](std::string_view p) { seen += p; }, cancel.get_token());
    ASSERT_TRUE(got) << got.error().Text("m");
    EXPECT_EQ(*got, want);
    // Checked apart from the result: a key cleaned only at the end would already have been shown.
    EXPECT_EQ(seen, want);
    EXPECT_EQ(**f.analyst.Stored(activity()), want);
  }
}

TEST(Analyst, AnAnswerPastTheTextCapIsDroppedNotStored) {
  Fixture f;
  // Ten bytes over the cap, in large pieces: the piece that crosses it ends the request, and the
  // text accepted before it is not stored either.
  f.net->pieces = StreamOf(std::string(kMaxTextBytes + 10, 'x'), 64 << 10);
  std::stop_source cancel;
  auto got = f.analyst.Ask(activity(), {}, cancel.get_token());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().problem, Problem::TooLarge);
  EXPECT_FALSE(f.analyst.Stored(activity())->has_value());
}

TEST(Analyst, ACancelledRequestStoresNothing) {
  Fixture f;
  f.net->pieces = StreamOf("## A\n- b\n");
  std::stop_source cancel;
  // Stopped before Ask begins. Ask does not look at the token itself; it hands it to the
  // transport, whose Cancelled failure must come back unchanged although a good reply was ready.
  cancel.request_stop();
  auto got = f.analyst.Ask(activity(), {}, cancel.get_token());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().problem, Problem::Cancelled);
  EXPECT_FALSE(f.analyst.Stored(activity())->has_value());
}

}  // namespace
}  // namespace pacedeck::analysis
