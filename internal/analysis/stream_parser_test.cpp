/*
 * Checks how the bytes of a streamed answer become text, an end flag or a typed failure. The table
 * and split tests push wire text through `run`, which flattens what a fresh parser returns into an
 * `Outcome` to compare. The usage and completeness tests drive a parser by hand, since `Outcome`
 * carries neither. Wherever a parser reaches its end here, Finish follows the last Feed and the
 * accessors are read after it.
 */
#include "internal/analysis/stream_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pacedeck::analysis {
namespace {

// `content` goes into the JSON unescaped, so callers write JSON escapes themselves: "mary\\n- ok"
// in C++ puts a backslash and an n on the wire, which the parser turns into a line feed. A bare
// quote would end the JSON string early.
std::string delta(std::string_view content) {
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + std::string(content) +
         "\"}}]}\n\n";
}

// The case table fills this by position, so the order of the fields matters. `problem` and
// `status` carry meaning only when `ok` is false.
struct Outcome {
  std::string text;
  bool ok = true;
  Problem problem = Problem::Refused;
  int status = 0;
  bool done = false;
};

// Feeds `reads` one by one, then finishes.
Outcome run(const std::vector<std::string>& reads) {
  StreamParser p;
  Outcome o;
  for (const auto& r : reads) {
    auto t = p.Feed(r);
    if (!t) {
      o.ok = false;
      o.problem = t.error().problem;
      o.status = t.error().status;
      // Finish is not called after a failed read, and `text` keeps whatever the earlier reads
      // gave.
      return o;
    }
    o.text += *t;
  }
  // Finish can still add text or fail: a body cut off in mid-JSON can only be judged once no more
  // reads will come.
  auto t = p.Finish();
  if (!t) {
    o.ok = false;
    o.problem = t.error().problem;
    o.status = t.error().status;
    return o;
  }
  o.text += *t;
  o.done = p.Done();
  return o;
}

// Every split of `whole` into two reads gives the same outcome as one read.
void expectSplitInvariant(const std::string& whole) {
  const Outcome one = run({whole});
  // The bound is inclusive, so the first and the last split each pair the whole with an empty
  // read. Splits fall between bytes, not characters.
  for (size_t at = 0; at <= whole.size(); ++at) {
    const Outcome two = run({whole.substr(0, at), whole.substr(at)});
    ASSERT_EQ(two.text, one.text) << "split at " << at;
    ASSERT_EQ(two.ok, one.ok) << "split at " << at;
    ASSERT_EQ(two.done, one.done) << "split at " << at;
  }
}

TEST(StreamParser, Cases) {
  const std::string done = "data: [DONE]\n\n";
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    Outcome want;
  };
  // Literals are broken after \xff and \xBD because a hex escape takes in every hex digit that
  // follows, and the "b" is one. In the control character row only the ESC byte itself goes, so
  // "[31m" stays as text.
  const Case cases[] = {
      {"pieces make the text",
       {delta("## Sum") + delta("mary\\n- ok") + done},
       {"## Summary\n- ok", true, {}, 0, true}},
      {"keep-alive comments are skipped",
       {": OPENROUTER PROCESSING\n\n", delta("a"), ": ping\n\n", delta("b"), done},
       {"ab", true, {}, 0, true}},
      {"CRLF line ends",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\r\n\r\n", done},
       {"x", true, {}, 0, true}},
      {"nothing counts after DONE", {delta("a") + done + delta("late")}, {"a", true, {}, 0, true}},
      {"a stream without DONE still gives its text", {delta("a")}, {"a", true, {}, 0, false}},
      {"a last event without its blank line",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}"},
       {"z", true, {}, 0, false}},
      {"events without blank lines between them",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"1\"}}]}\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"2\"}}]}\n\n"},
       {"12", true, {}, 0, false}},
      {"role, empty and null deltas add nothing",
       {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n",
        "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n\n", delta(""), delta("t"), done},
       {"t", true, {}, 0, true}},
      {"other fields are ignored",
       {"event: message\nid: 7\nretry: 10\n" + delta("e"), done},
       {"e", true, {}, 0, true}},
      {"an error event after status 200 fails",
       {delta("partial"), "data: {\"error\":{\"code\":502,\"message\":\"upstream\"}}\n\n"},
       {"", false, Problem::Refused, 502, false}},
      {"an error event with a credit code",
       {"data: {\"error\":{\"code\":402,\"message\":\"x\"}}\n\n"},
       {"", false, Problem::NoCredits, 402, false}},
      {"an event that is not JSON",
       {"data: {oops\n\n"},
       {"", false, Problem::Unreadable, 0, false}},
      {"a single JSON body",
       {"{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"## A\\n- b\"}}],"
        "\"usage\":{\"prompt_tokens\":5}}"},
       {"## A\n- b", true, {}, 0, true}},
      {"a single JSON body with an error",
       {"  {\"error\":{\"code\":429,\"message\":\"slow down\"}}"},
       {"", false, Problem::RateLimited, 429, false}},
      {"a body that is cut off",
       {"{\"choices\":[{\"message\""},
       {"", false, Problem::Unreadable, 0, false}},
      {"control characters in the text are dropped",
       {delta("a\\u001b[31mb\\u0007c\\td"), done},
       {"a[31mbc d", true, {}, 0, true}},
      {"invalid UTF-8 becomes the replacement character",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xff"
        "b\"}}]}\n\n"},
       {"a\xEF\xBF\xBD"
        "b",
        true,
        {},
        0,
        false}},
      {"nothing at all", {}, {"", true, {}, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = run(c.reads);
    EXPECT_EQ(got.ok, c.want.ok);
    // A failing row leaves text and end flag unchecked: "partial" may already have been handed out
    // before the 502. A passing row leaves `problem` unchecked, as `run` never sets it then.
    if (got.ok) {
      EXPECT_EQ(got.text, c.want.text);
      EXPECT_EQ(got.done, c.want.done);
    } else {
      EXPECT_EQ(got.problem, c.want.problem);
      EXPECT_EQ(got.status, c.want.status);
    }
  }
}

TEST(StreamParser, PiecesSplitAnywhereAcrossReadsGiveTheSameText) {
  // Splits land inside the two bytes of ü, the three of €, the \\n escape and the CRLF pairs.
  // Cleaning each read on its own would turn a halved character into replacement marks.
  expectSplitInvariant(": keep-alive\n\n" + delta("## Über\\n- 5:00 /km") +
                       "data: {\"choices\":[{" + "\"delta\":{\"content\":\"ü€\"}}]}\r\n\r\n" +
                       "data: [DONE]\n\n");
  // A plain JSON body must be told from an event stream even when the first read is empty or holds
  // just the brace.
  expectSplitInvariant("{\"choices\":[{\"message\":{\"content\":\"whole\"}}]}");
}

TEST(StreamParser, UsageComesFromTheEventThatCarriesIt) {
  StreamParser p;
  // The usage event has an empty `choices` list, so it must be accepted without a delta to read.
  ASSERT_TRUE(p.Feed(delta("x") +
                     "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":812,"
                     "\"completion_tokens\":301,\"total_tokens\":1113}}\n\ndata: [DONE]\n\n"));
  ASSERT_TRUE(p.Finish());
  EXPECT_EQ(p.usage().PromptTokens, 812);
  EXPECT_EQ(p.usage().CompletionTokens, 301);
  EXPECT_EQ(p.usage().TotalTokens, 1113);
}

TEST(ServiceMessage, ReadsTheErrorFormsAndNothingElse) {
  EXPECT_EQ(ServiceMessage(R"({"error":{"code":400,"message":"x is not a valid model ID"}})"),
            "x is not a valid model ID");
  EXPECT_EQ(ServiceMessage(R"({"message":"plain"})"), "plain");
  // Input that is not JSON gives an empty string, not the raw page.
  EXPECT_EQ(ServiceMessage("<html>bad gateway</html>"), "");
  EXPECT_EQ(ServiceMessage(R"({"error":{"message":"line\u001b[2J"}})"), "line[2J");
}

TEST(StreamParser, AnAnswerIsCompleteOnlyWithItsEndMark) {
  const std::string finish =
      "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
  // The key is present but null, so testing for its presence alone would wrongly count this stream
  // as complete.
  const std::string nullFinish =
      "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":null}]}\n\n";
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    bool complete;
  } cases[] = {
      {"text only", {delta("a"), delta("b")}, false},
      {"a null finish reason", {delta("a"), nullFinish}, false},
      {"a finish reason", {delta("a"), finish}, true},
      {"[DONE]", {delta("a"), "data: [DONE]\n\n"}, true},
      {"a whole body", {R"({"choices":[{"message":{"content":"x"}}]})"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamParser p;
    for (const auto& r : c.reads) ASSERT_TRUE(p.Feed(r));
    // Finish succeeds for the incomplete rows too, so success alone does not tell a whole answer
    // from a cut one.
    ASSERT_TRUE(p.Finish());
    EXPECT_EQ(p.Complete(), c.complete);
  }
}

}  // namespace
}  // namespace pacedeck::analysis
