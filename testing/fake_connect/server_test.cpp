#include "testing/fake_connect/server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "testing/fake_connect/fixture.h"
#include "tether/client/http.h"

namespace fake_connect {
namespace {

using tether::client::NewRequest;

class ServerTest : public ServiceTest {
 protected:
  tether::Result<tether::client::Response> Send(std::string method, std::string url,
                                                std::optional<std::string> body = {}) {
    auto req = NewRequest(method, url, std::move(body));
    if (!req) return tether::Fail(req.error());
    return context()->NewTransport()->Do(*req);
  }
};

TEST_F(ServerTest, EveryServiceHostNameVerifies) {
  server().Handle("GET", "/ping", Answer::Text("pong"));
  for (const char* host : {"localhost", "sso.localhost", "connectapi.localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto res = Send("GET", server().Origin(host) + "/ping");
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->body, "pong");
  }
  auto seen = server().Requests("GET", "/ping");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].HostName(), "connectapi.localhost");
  EXPECT_EQ(seen[2].host, "connectapi.localhost:" + std::to_string(server().Port()));
}

TEST_F(ServerTest, RecordsRequestsAsSent) {
  server().Handle("POST", "/a b", Answer::JSON("{}"));
  auto res = Send("POST", server().Origin("sso.localhost") + "/a%20b?x=1+2&y=%3D&x=3&flag",
                  std::string("body=1"));
  ASSERT_TRUE(res) << res.error().Text();
  auto seen = server().Requests();
  ASSERT_EQ(seen.size(), 1u);
  const RecordedRequest& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/a b");
  EXPECT_EQ(r.target, "/a%20b?x=1+2&y=%3D&x=3&flag");
  EXPECT_EQ(r.raw_query, "x=1+2&y=%3D&x=3&flag");
  EXPECT_EQ(r.query, (Pairs{{"x", "1 2"}, {"y", "="}, {"x", "3"}, {"flag", ""}}));
  EXPECT_EQ(r.Query("x"), "1 2");
  EXPECT_TRUE(r.HasQuery("flag"));
  EXPECT_EQ(r.body, "body=1");
  EXPECT_EQ(r.HostName(), "sso.localhost");
}

TEST_F(ServerTest, RoutesPreferExactThenLongestPrefixThenLatest) {
  server().routes().HandlePrefix("*", "/a",
                                 [](const RecordedRequest&) { return Answer::Text("a*"); });
  server().routes().HandlePrefix("GET", "/a/b",
                                 [](const RecordedRequest&) { return Answer::Text("ab*"); });
  server().Handle("GET", "/a/b/c", Answer::Text("first"));
  server().Handle("GET", "/a/b/c", Answer::Text("exact"));
  struct Case {
    std::string method, path, want;
    int status;
  } cases[] = {
      {"GET", "/a/b/c", "exact", 200},
      {"GET", "/a/b/d", "ab*", 200},
      {"POST", "/a/b/d", "a*", 200},
      {"GET", "/ax", "a*", 200},
      {"GET", "/zzz", "404 page not found", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto res = Send(c.method, server().Origin("localhost") + c.path);
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.want);
  }
}

// The client offers brotli too; the answer comes in gzip, or as it is when it is small.
TEST_F(ServerTest, AnswersAreGzipOrPlainNeverBrotli) {
  const std::string big = "[" + std::string(20000, ' ') + "1]";
  server().Handle("GET", "/big", Answer::JSON(big));
  server().Handle("GET", "/small", Answer::JSON("[1]"));
  struct Case {
    const char* path;
    const std::string& body;
    const char* encoding;
  } cases[] = {{"/big", big, "gzip"}, {"/small", "[1]", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = Send("GET", server().Origin("connectapi.localhost") + c.path);
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->Header("Content-Encoding"), c.encoding);
    EXPECT_EQ(res->Header("Content-Type"), "application/json");
  }
  EXPECT_NE(server().Requests("GET", "/big")[0].Header("Accept-Encoding").find("br"),
            std::string::npos);
}

// `curl -X POST URL` sends neither a body nor a length: the answer comes at once, not when the
// server gives up waiting for a body.
TEST_F(ServerTest, APostWithoutABodyIsAnsweredAtOnce) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl missing";
  server().Handle("POST", "/switch", Answer::Text("done\n"));
  const std::string cmd = "curl -s --max-time 3 --noproxy '*' --cacert '" + server().CAFile() +
                          "' -X POST " + server().Origin("localhost") + "/switch";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  EXPECT_EQ(out, "done\n");
  const auto seen = server().Requests("POST", "/switch");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].HasHeader("Content-Length"));
  EXPECT_EQ(seen[0].body, "");
}

TEST_F(ServerTest, NoContentAnswersCarryNoBody) {
  server().Handle("GET", "/none", Answer::JSON("{\"ignored\":1}", 204));
  auto res = Send("GET", server().Origin("localhost") + "/none");
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->body, "");
  // The connection stays usable for the next request.
  server().Handle("GET", "/next", Answer::Text("ok"));
  auto next = Send("GET", server().Origin("localhost") + "/next");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "ok");
}

TEST_F(ServerTest, HandlersAnswerFromTheRequest) {
  server().Handle("GET", "/hello", [](const RecordedRequest& r) {
    return Answer::JSON("{\"name\":\"" + r.Query("name") + "\"}", 202);
  });
  auto res = Send("GET", server().Origin("localhost") + "/hello?name=ann");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 202);
  EXPECT_EQ(res->body, "{\"name\":\"ann\"}");
}

TEST_F(ServerTest, StopEndsEndlessAnswersPromptly) {
  Answer endless;
  endless.never_ends = true;
  server().Handle("GET", "/endless", endless);
  auto patient = context()->NewTransport({.timeout = std::chrono::seconds(60)});
  std::optional<tether::Result<tether::client::Response>> result;
  auto req = NewRequest("GET", server().Origin("localhost") + "/endless");
  ASSERT_TRUE(req);
  std::thread t([&] { result = patient->Do(*req); });
  // Wait (bounded) until the request has arrived, then stop the server under it.
  for (int i = 0; i < 5000 && server().RequestCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server().Stop();
  t.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
}

TEST(FormDecode, KeepsMalformedEscapes) {
  EXPECT_EQ(FormDecode("a+b%41%zz%4"), "a bA%zz%4");
  EXPECT_EQ(ParseQuery("&a=1&&b&c=x=y"), (Pairs{{"a", "1"}, {"b", ""}, {"c", "x=y"}}));
}

}  // namespace
}  // namespace fake_connect
