/*
 * Tests the client against a stub transport, which shows the exact request, and against a local
 * fake service, which shows what arrives over a connection. ClientTest covers requests, answers,
 * errors, downloads and uploads; SessionTest covers the session file and needs no service. Stub
 * replaces the client's HTTPClient, so from that call on the test's requests no longer reach the
 * fake service. Several tests count the requests seen, to prove that a failure came before
 * anything was sent.
 */
#include "tether/client/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "testing/fake_connect/fixture.h"
#include "testing/support/files.h"

namespace tether::client {
namespace {

using errors::Kind;
using fake_connect::Answer;
using fake_connect::RecordedRequest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stands in for the network: answers with a scripted response and keeps every request.
class StubTransport : public Transport {
 public:
  explicit StubTransport(Response answer) : answer_(std::move(answer)) {}
  Result<Response> Do(const Request& req) const override {
    // The lock lets several threads share one stub; Do is const, which is why the lock and the
    // record are mutable.
    std::lock_guard lock(mu_);
    seen_.push_back(req);
    return answer_;
  }
  std::vector<Request> Seen() const {
    std::lock_guard lock(mu_);
    // Returns a copy made under the lock, so a caller's list does not change when later requests
    // are recorded.
    return seen_;
  }

 private:
  Response answer_;
  mutable std::mutex mu_;
  mutable std::vector<Request> seen_;
};

using testsupport::TempDir;

// Gives each test a fresh client on the fixture's context, so that its requests reach the fake
// service unless Stub is called.
class ClientTest : public fake_connect::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    auto c = NewClient("", context());
    ASSERT_TRUE(c);
    client_ = *c;
    // Only the header value is set. With no OAuth2 token nothing counts as expiring, and with no
    // OAuth1 token a renewal fails before it asks the service.
    client_->AuthToken = "Bearer token-1";
  }

  // Puts a stub in place of the network and returns it.
  std::shared_ptr<StubTransport> Stub(int status, std::string body) {
    // The answer has no headers. Calling Stub again starts an empty record, which the tests that
    // loop over cases rely on.
    auto stub = std::make_shared<StubTransport>(Response{status, {}, std::move(body)});
    client_->HTTPClient = stub;
    return stub;
  }

  std::shared_ptr<Client> client_;
  TempDir dir_;
};

TEST(NewClient, DefaultsTheDomainAndNothingElse) {
  // An empty map in place of the process environment, so the settings of the machine running the
  // test cannot change the result.
  auto builtIn = std::make_shared<tether::Context>(
      tether::Context::FromEnvironment(utils::MapEnvironment({})));
  // This context brings a default domain of its own; the last case shows that it is used when no
  // domain is given.
  auto elsewhere = std::make_shared<tether::Context>(tether::Context::FromEnvironment(
      utils::MapEnvironment({{"TETHER_DEFAULT_DOMAIN", "garmin.cn"}})));
  struct Case {
    std::shared_ptr<tether::Context> ctx;
    std::string given, want;
  } cases[] = {
      {builtIn, "", "garmin.com"},
      {builtIn, "garmin.cn", "garmin.cn"},
      {builtIn, "localhost:8443", "localhost:8443"},
      {elsewhere, "", "garmin.cn"},
  };
  for (const auto& [ctx, given, want] : cases) {
    auto c = client::NewClient(given, ctx);
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)->Domain, want);
    EXPECT_EQ((*c)->Username, "");
    EXPECT_EQ((*c)->AuthToken, "");
    EXPECT_EQ((*c)->OAuth1Token, nullptr);
    EXPECT_EQ((*c)->OAuth2Token, nullptr);
    // The options are visible only on the concrete class, so the test checks that the cast worked
    // before it reads them.
    auto* http = dynamic_cast<HTTPClient*>((*c)->HTTPClient.get());
    ASSERT_NE(http, nullptr);
    EXPECT_TRUE(http->Options().cookies);
    EXPECT_EQ(http->Options().timeout, 30s);
  }
  EXPECT_EQ(client::NewClient("x.test").value()->APIURL("/a?b=1"),
            "https://connectapi.x.test/a?b=1");
}

TEST(Client, WithoutHTTPClientFailsInsteadOfCrashing) {
  // Made directly instead of by NewClient, so HTTPClient is null. send refuses at once; ConnectAPI
  // wraps that error and Download passes it on.
  Client c;
  auto res = c.ConnectAPI("/x", "GET");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "API request failed");
  EXPECT_FALSE(c.Download("/x"));
}

// Runs each method with or without data and checks that the body and the Content-Type header
// appear together or not at all. "post" and "Put" carry data but send none, because the method is
// compared exactly.
TEST_F(ClientTest, BodyOnlyForUpperCasePostAndPut) {
  const json::Value data = {{"b", {1, 2.5}}, {"a", "<x>"}};
  struct Case {
    std::string method;
    bool with_data;
    bool want_body;
  } cases[] = {
      {"POST", true, true},   {"PUT", true, true},  {"post", true, false},   {"Put", true, false},
      {"POST", false, false}, {"GET", true, false}, {"DELETE", true, false}, {"PATCH", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + (c.with_data ? " with data" : " without data"));
    // A new stub for each case, so the count of one request below belongs to this case alone.
    auto stub = Stub(200, "{}");
    auto res = client_->ConnectAPI("/x/y?z=1", c.method,
                                   c.with_data ? std::optional<json::Value>(data) : std::nullopt);
    ASSERT_TRUE(res) << res.error().Text();
    auto seen = stub->Seen();
    ASSERT_EQ(seen.size(), 1u);
    const Request& r = seen[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.url, "https://connectapi." + server().Domain() + "/x/y?z=1");
    EXPECT_EQ(r.body.has_value(), c.want_body);
    if (c.want_body) {
      EXPECT_EQ(*r.body, "{\"a\":\"\\u003cx\\u003e\",\"b\":[1,2.5]}");
    }
    ASSERT_NE(FindHeader(r.headers, "Authorization"), nullptr);
    EXPECT_EQ(*FindHeader(r.headers, "Authorization"), "Bearer token-1");
    EXPECT_EQ(*FindHeader(r.headers, "User-Agent"), "GCM-iOS-5.7.2.1");
    const std::string* ct = FindHeader(r.headers, "Content-Type");
    EXPECT_EQ(ct != nullptr, c.want_body);
    if (ct != nullptr) {
      EXPECT_EQ(*ct, "application/json");
    }
  }
}

// send sets the header without looking at the value, so an empty token gives a header that is
// present and empty.
TEST_F(ClientTest, EmptyAuthTokenIsSentEmpty) {
  client_->AuthToken.clear();
  auto stub = Stub(200, "{}");
  ASSERT_TRUE(client_->ConnectAPI("/x", "GET"));
  const auto seen = stub->Seen();
  const std::string* auth = FindHeader(seen.at(0).headers, "Authorization");
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(*auth, "");
}

TEST_F(ClientTest, PostReachesTheServiceWithItsBody) {
  // Status 201 shows that an answer need not be 200 to be decoded: only 204 and those from 400 on
  // are treated apart.
  server().Handle("POST", "/things", Answer::JSON("{\"id\":7,\"list\":[1,{\"n\":2}]}", 201));
  auto res = client_->ConnectAPI("/things", "POST", json::Value{{"name", "ann"}});
  ASSERT_TRUE(res) << res.error().Text();
  // The generic form reads numbers as doubles.
  EXPECT_TRUE((*res)["id"].is_number_float());
  EXPECT_EQ((*res)["id"].get<double>(), 7.0);
  EXPECT_TRUE((*res)["list"][1]["n"].is_number_float());
  auto seen = server().Requests("POST", "/things");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "{\"name\":\"ann\"}");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer token-1");
  // The prefix that APIURL puts before the domain is what the service sees as its host name.
  EXPECT_EQ(seen[0].HostName(), "connectapi.localhost");
}

// Each row passes ConnectAPI's checks in order: 204, then 400 and above, then decoding. So text
// under a 204 is ignored, and an empty body is a parse failure with 200 but an API error with 500.
TEST_F(ClientTest, AnswersByStatus) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool ok;
    std::string want;  // the result as compact JSON, or the error text
  } cases[] = {
      {"204 with text", 204, "not json at all", true, "null"},
      {"200 empty", 200, "", false,
       "I/O error: Failed to parse response: unexpected end of JSON input"},
      {"200 first value only", 200, "{\"a\":1} trailing words", true, "{\"a\":1}"},
      {"200 truncated", 200, "{\"a\":[1,2", false,
       "I/O error: Failed to parse response: unexpected end of JSON input"},
      {"200 null", 200, "null", true, "null"},
      {"302 final answer", 302, "[true]", true, "[true]"},
      {"401", 401, "{\"message\":\"x\"}", false, "HTTP error (401): {\"message\":\"x\"}"},
      {"500 empty", 500, "", false, "HTTP error (500): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stub follows no redirects, so the 302 arrives as the final answer and its body is
    // decoded.
    Stub(c.status, c.body);
    auto res = client_->ConnectAPI("/x", "GET");
    ASSERT_EQ(res.has_value(), c.ok) << (res ? json::Marshal(*res) : res.error().Text());
    if (c.ok) {
      EXPECT_EQ(json::Marshal(*res), c.want);
      continue;
    }
    EXPECT_EQ(res.error().Text(), c.want);
    // For the 401, send first tries a renewal. That fails for want of an OAuth1 token, and without
    // a signIn hook the service's own answer stands.
    if (c.status >= 400) {
      EXPECT_TRUE(res.error().Is(Kind::APIError));
      EXPECT_EQ(res.error().Message(), "API error");
      EXPECT_EQ(res.error().StatusCode(), c.status);
      EXPECT_EQ(res.error().Response(), c.body);
      EXPECT_EQ(res.error().Cause(), nullptr);
    } else {
      EXPECT_TRUE(res.error().Is(Kind::IOError));
      // A parse failure keeps the decoder's error as its cause, whereas an error status has none.
      EXPECT_NE(res.error().Cause(), nullptr);
    }
  }
}

// The same rules seen over a connection to the fake service: an empty body is an error with 200
// and null with 204.
TEST_F(ClientTest, ErrorStatusFromTheService) {
  server().Handle("GET", "/denied", Answer::JSON("{\"message\":\"x\"}", 401));
  server().Handle("GET", "/empty", Answer::JSON("", 200));
  server().Handle("GET", "/none", Answer::JSON("", 204));
  auto denied = client_->ConnectAPI("/denied", "GET");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().StatusCode(), 401);
  EXPECT_EQ(denied.error().Response(), "{\"message\":\"x\"}");
  auto empty = client_->ConnectAPI("/empty", "GET");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "Failed to parse response");
  auto none = client_->ConnectAPI("/none", "GET");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->is_null());
}

TEST_F(ClientTest, NineRedirectsCompleteATenthFails) {
  fake_connect::AddRedirectChain(server().routes(), "/nine", 9, Answer::JSON("{\"ok\":true}"));
  fake_connect::AddRedirectChain(server().routes(), "/ten", 10, Answer::JSON("{\"ok\":true}"));
  auto ok = client_->ConnectAPI("/nine/0", "GET");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(json::Marshal(*ok), "{\"ok\":true}");

  // Drops the requests of the chain that succeeded, so the count below covers only the failing
  // one.
  server().ClearRequests();
  auto bad = client_->ConnectAPI("/ten/0", "GET");
  ASSERT_FALSE(bad);
  // The first request and nine followed redirects make ten; the tenth redirect is refused and not
  // requested.
  EXPECT_EQ(server().RequestCount(), 10u);
  const Error& e = bad.error();
  EXPECT_TRUE(e.Is(Kind::APIError));
  EXPECT_EQ(e.Message(), "API request failed");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_TRUE(e.Cause()->Is(Kind::APIError));
  EXPECT_EQ(e.Cause()->Message(), "Too many redirects");
  EXPECT_EQ(e.Cause()->StatusCode(), 0);
  EXPECT_EQ(e.Cause()->Response(), "");
  // The errors nest three deep: the failed call, the redirect limit, and the network error at the
  // bottom. NetworkKind, asked of the outermost, finds the kind at the bottom.
  ASSERT_NE(e.Cause()->Cause(), nullptr);
  EXPECT_EQ(e.NetworkKind(), errors::Network::TooManyRedirects);
  // Both outer errors print status 0 and an empty response instead of their message, hence the
  // repeated start of the text.
  EXPECT_EQ(e.Text(), "HTTP error (0): : HTTP error (0): : too many redirects (stopped after 10)");
}

// A bad method and a bad URL are both caught while the request is built, before a connection is
// made. The path is appended as given, so ":99999/x" lands right behind the host and spoils the
// URL.
TEST_F(ClientTest, RequestThatCannotBeBuilt) {
  struct Case {
    std::string path, method, cause;
  } cases[] = {
      {"/x", "GE T", "invalid method \"GE T\""},
      {"/x", "GET\n", "invalid method \"GET\\x0a\""},
      {":99999/x", "GET", "invalid URL"},
      {"/x\x7f", "GET", "invalid URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto res = client_->ConnectAPI(c.path, c.method, json::Value{{"a", 1}});
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().Is(Kind::APIError));
    EXPECT_EQ(res.error().Message(), "Failed to create request");
    ASSERT_NE(res.error().Cause(), nullptr);
    EXPECT_NE(res.error().Cause()->Text().find(c.cause), std::string::npos)
        << res.error().Cause()->Text();
  }
  EXPECT_EQ(server().RequestCount(), 0u);
}

TEST_F(ClientTest, DataThatCannotBeEncoded) {
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    // The bad number sits inside an array inside an object, so the check has to descend two levels
    // to find it.
    auto res = client_->ConnectAPI("/x", "POST", json::Value{{"v", {1, bad}}});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), "Failed to marshal request data");
    ASSERT_NE(res.error().Cause(), nullptr);
    // rfind with position 0 can match only at the start, so this tests the beginning of the text.
    EXPECT_EQ(res.error().Cause()->Text().rfind("json: unsupported value: ", 0), 0u);
  }
  EXPECT_EQ(server().RequestCount(), 0u);
  // The same data with a method that sends no body is not encoded at all.
  Stub(200, "{}");
  EXPECT_TRUE(client_->ConnectAPI("/x", "GET", json::Value{{"v", NAN}}));
}

TEST_F(ClientTest, AnswerThatNeverEndsFailsAndLeavesTheClient) {
  // Part of a JSON object arrives and then nothing more, so only the time limit can end the call.
  Answer endless = Answer::JSON("{\"a\":");
  endless.never_ends = true;
  server().Handle("GET", "/endless", endless);
  // Starts from the client's own options and changes just the limit, which keeps the test short
  // without altering the rest.
  HTTPOptions opt = dynamic_cast<HTTPClient&>(*client_->HTTPClient).Options();
  opt.timeout = 300ms;
  client_->HTTPClient = NewHTTPClient(opt);
  client_->Username = "ann";
  auto res = client_->ConnectAPI("/endless", "GET");
  ASSERT_FALSE(res);
  // Running out of time is a failed request, not a parse failure, although part of the body had
  // arrived.
  EXPECT_EQ(res.error().Message(), "API request failed");
  ASSERT_NE(res.error().Cause(), nullptr);
  EXPECT_NE(res.error().Cause()->Text().find("time limit of 300ms"), std::string::npos)
      << res.error().Text();
  EXPECT_EQ(client_->Username, "ann");
  EXPECT_EQ(client_->AuthToken, "Bearer token-1");
}

TEST_F(ClientTest, CookiesFromAnswersGoWithLaterCalls) {
  server().Handle("GET", "/set", [](const RecordedRequest&) {
    Answer a = Answer::JSON("{}");
    // The cookie is marked Secure, so it comes back only because the requests use https.
    a.headers.emplace_back("Set-Cookie", "SESSIONID=s1; Path=/; Secure");
    return a;
  });
  server().Handle("GET", "/echo", [](const RecordedRequest& r) {
    // Sends the received Cookie header back as a JSON string, so the test can read what the client
    // sent.
    return Answer::JSON(json::Marshal(json::Value(r.Header("Cookie"))));
  });
  ASSERT_TRUE(client_->ConnectAPI("/set", "GET"));
  auto echo = client_->ConnectAPI("/echo", "GET");
  ASSERT_TRUE(echo);
  EXPECT_EQ(*echo, "SESSIONID=s1");
  // A second client on the same context has a cookie store of its own, so the first one's cookie
  // does not show up in its requests.
  auto other = NewClient("", context()).value();
  auto fresh = other->ConnectAPI("/echo", "GET");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, "");
}

// Sixty calls from six threads share one client; each must get the answer to its own question.
TEST_F(ClientTest, ConcurrentCallsOnOneClient) {
  server().Handle("GET", "/n", [](const RecordedRequest& r) {
    return Answer::JSON("{\"n\":" + r.Query("n") + "}");
  });
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value, because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Distinct for each call, for example 307 for thread 3 and round 7, so an answer delivered
        // to the wrong caller is noticed.
        int n = t * 100 + i;
        auto res = client_->ConnectAPI("/n?n=" + std::to_string(n), "GET");
        // The threads only count failures, and the main thread checks the total after joining
        // them.
        if (!res || (*res)["n"].get<double>() != n) bad++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(ClientTest, DownloadReturnsTheBodyWhateverTheStatus) {
  // The length is given because the text starts with a zero byte: 2 bytes, 14 letters and spaces,
  // and 1 byte make 17.
  const std::string bytes("\x00\x01page not found\xff", 17);
  Answer page = Answer::Text(bytes, 404);
  server().Handle("GET", "/download-service/files/activity/1", page);
  auto res = client_->Download("/download-service/files/activity/1");
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(*res, bytes);
  auto seen = server().Requests("GET", "/download-service/files/activity/1");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer token-1");
  EXPECT_EQ(seen[0].Header("User-Agent"), "GCM-iOS-5.7.2.1");
}

TEST_F(ClientTest, DownloadFailuresComeBackUnwrapped) {
  // Unlike ConnectAPI, Download adds no error of its own around the cause, so the kind stays
  // Plain.
  auto bad = client_->Download(":99999");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(Kind::Plain));
  EXPECT_NE(bad.error().Text().find("invalid URL"), std::string::npos);
  // Copied first, because the server goes away with the service in the next line.
  const std::string domain = server().Domain();
  // With the service stopped, nothing listens on its port and the connection is refused.
  service_.reset();
  auto gone = client_->Download("/x");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(Kind::Plain));
  EXPECT_EQ(
      gone.error().Text().rfind("GET https://connectapi." + domain + "/x: connection refused", 0),
      0u)
      << gone.error().Text();
}

TEST_F(ClientTest, UploadOfAMissingFileSendsNothing) {
  // The file is opened before the request is built, so the fake service must see nothing.
  const std::string missing = dir_ / "nope.fit";
  auto res = client_->Upload(missing, "/upload-service/upload");
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(Kind::IOError));
  EXPECT_EQ(res.error().Text(),
            "I/O error: Failed to open file: open " + missing + ": no such file or directory");
  EXPECT_EQ(server().RequestCount(), 0u);
}

TEST_F(ClientTest, UploadWritesOneEscapedFilePart) {
  // The name holds a quote and a backslash, the two characters that need a backslash before them
  // inside the quoted file name.
  const std::string path = (dir_ / "we\"ird\\name.fit");
  // The zero byte is added as a character because a plain literal would end there. The line of
  // dashes looks like a boundary and must still pass through unchanged.
  const std::string content = std::string("FIT") + '\0' + "\x01\r\n--not-a-boundary\r\n";
  testsupport::WriteFile(path, content);
  auto stub = Stub(200, "{\"detailedImportResult\":{\"uploadId\":12}}");
  auto res = client_->Upload(path, "/upload-service/upload/.fit");
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(json::Marshal(*res), "{\"detailedImportResult\":{\"uploadId\":12}}");

  auto seen = stub->Seen();
  ASSERT_EQ(seen.size(), 1u);
  const Request& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://connectapi." + server().Domain() + "/upload-service/upload/.fit");
  EXPECT_EQ(*FindHeader(r.headers, "Authorization"), "Bearer token-1");
  // Upload sets no User-Agent, unlike ConnectAPI and Download.
  EXPECT_EQ(FindHeader(r.headers, "User-Agent"), nullptr);
  const std::string ct = *FindHeader(r.headers, "Content-Type");
  std::smatch m;
  // The group captures the boundary, which is random and so can be checked only by its form: 60
  // lower-case hexadecimal digits.
  ASSERT_TRUE(std::regex_match(ct, m, std::regex("multipart/form-data; boundary=([0-9a-f]{60})")))
      << ct;
  const std::string b = m[1];
  ASSERT_TRUE(r.body);
  // Compares the whole body, so a missing line break or a changed byte of the content fails the
  // test. The boundary has two extra dashes in front and, at the end, two more behind.
  EXPECT_EQ(*r.body, "--" + b +
                         "\r\nContent-Disposition: form-data; name=\"file\"; "
                         "filename=\"we\\\"ird\\\\name.fit\"\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n" +
                         content + "\r\n--" + b + "--\r\n");
  // Each upload has a boundary of its own.
  ASSERT_TRUE(client_->Upload(path, "/u"));
  // The second request on the same stub must not contain the first one's boundary.
  EXPECT_EQ(FindHeader(stub->Seen().at(1).headers, "Content-Type")->find(b), std::string::npos);
}

// The 409 row counts as a success because Upload looks at the decoded value and not at the status.
// Null passes as an empty result, but an array is refused even with status 200.
TEST_F(ClientTest, UploadReachesTheServiceAndDecodesItsAnswer) {
  const std::string path = dir_ / "run.fit";
  testsupport::WriteFile(path, std::string("\x0e\x10payload", 9));
  struct Case {
    std::string answer;
    int status;
    bool ok;
    std::string want;
  } cases[] = {
      {"{\"id\":5}", 200, true, "{\"id\":5}"},
      {"{\"message\":\"duplicate\"}", 409, true, "{\"message\":\"duplicate\"}"},
      {"null", 200, true, "null"},
      {"[1]", 200, false, "json: cannot unmarshal array into a value of type map"},
      {"", 200, false, "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Sets this case's answer for the path; clearing the requests then keeps the counts below at
    // one for each case.
    server().Handle("POST", "/upload-service/upload", Answer::JSON(c.answer, c.status));
    server().ClearRequests();
    auto res = client_->Upload(path, "/upload-service/upload");
    ASSERT_EQ(res.has_value(), c.ok) << (res ? json::Marshal(*res) : res.error().Text());
    EXPECT_EQ(res ? json::Marshal(*res) : res.error().Text(), c.want);
    if (!c.ok) {
      // Decoding errors of an upload come back as they are, without the IOError that ConnectAPI
      // puts around them.
      EXPECT_TRUE(res.error().Is(Kind::Plain));
    }
    // Rows that fail are checked too: the file reached the service whole, and only its answer was
    // refused.
    auto seen = server().Requests("POST", "/upload-service/upload");
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].files.size(), 1u);
    EXPECT_EQ(seen[0].files[0].name, "file");
    EXPECT_EQ(seen[0].files[0].filename, "run.fit");
    EXPECT_EQ(seen[0].files[0].content_type, "application/octet-stream");
    EXPECT_EQ(seen[0].files[0].content, std::string("\x0e\x10payload", 9));
  }
}

// A directory can be opened for reading, so the failure comes from the read that follows and is
// not reported as "Failed to open file".
TEST_F(ClientTest, UploadOfADirectoryFailsOnReading) {
  fs::create_directory(dir_ / "sub");
  auto res = client_->Upload(dir_ / "sub", "/u");
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(Kind::Plain));
  EXPECT_EQ(res.error().Text(), "read " + (dir_ / "sub") + ": is a directory");
  EXPECT_EQ(server().RequestCount(), 0u);
}

// ---- sessions -------------------------------------------------------------------------------

types::Time At(int y, int mo, int d, int h, int mi, int s, int ns) {
  types::Time t;
  // EXPECT and not ASSERT, because ASSERT returns without a value and works only in a void
  // function.
  EXPECT_TRUE(types::Time::FromCivil(y, mo, d, h, mi, s, ns, 0, t));
  return t;
}

// These tests touch only files and fields of the client, so they need no fake service.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { client_ = NewClient("garmin.com").value(); }

  void SignIn() {
    client_->Username = "ann";
    // The characters <, & and > are there to be escaped in the file and restored on loading.
    client_->AuthToken = "Bearer a<&>";
    client_->OAuth1Token =
        std::make_shared<types::OAuth1Token>(types::OAuth1Token{"t1", "s1", "m1", "garmin.com"});
    auto t2 = std::make_shared<types::OAuth2Token>();
    t2->AccessToken = "a<&>";
    t2->TokenType = "Bearer";
    t2->ExpiresIn = 3600;
    t2->RefreshToken = "r";
    t2->Scope = "CONNECT_READ CONNECT_WRITE";
    // The half second shows that fractions survive; CreatedAt is left at zero to show how an unset
    // time is written.
    t2->ExpiresAt = At(2024, 3, 5, 7, 15, 0, 500000000);
    client_->OAuth2Token = t2;
  }

  std::shared_ptr<Client> client_;
  TempDir dir_;
};

TEST_F(SessionTest, FileBytesAndMode) {
  SignIn();
  const std::string file = dir_ / "garmin_session.json";
  ASSERT_TRUE(client_->SaveSession(file));
  // Fixes the exact bytes: the order of the keys, the indent of two spaces, the escapes, the zero
  // time as year 1, and no line end after the last brace.
  EXPECT_EQ(testsupport::ReadFile(file),
            "{\n"
            "  \"domain\": \"garmin.com\",\n"
            "  \"username\": \"ann\",\n"
            "  \"auth_token\": \"Bearer a\\u003c\\u0026\\u003e\",\n"
            "  \"oauth1_token\": {\n"
            "    \"oauth_token\": \"t1\",\n"
            "    \"oauth_token_secret\": \"s1\",\n"
            "    \"mfa_token\": \"m1\",\n"
            "    \"domain\": \"garmin.com\"\n"
            "  },\n"
            "  \"oauth2_token\": {\n"
            "    \"access_token\": \"a\\u003c\\u0026\\u003e\",\n"
            "    \"token_type\": \"Bearer\",\n"
            "    \"expires_in\": 3600,\n"
            "    \"refresh_token\": \"r\",\n"
            "    \"scope\": \"CONNECT_READ CONNECT_WRITE\",\n"
            "    \"CreatedAt\": \"0001-01-01T00:00:00Z\",\n"
            "    \"ExpiresAt\": \"2024-03-05T07:15:00.5Z\"\n"
            "  }\n"
            "}");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the bits for the file type and keeps the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Absent tokens leave no key behind, not even a null one, while the three text fields are written
// even when empty.
TEST_F(SessionTest, WithoutTokensTheTokenKeysAreLeftOut) {
  const std::string file = dir_ / "s.json";
  ASSERT_TRUE(client_->SaveSession(file));
  EXPECT_EQ(testsupport::ReadFile(file),
            "{\n  \"domain\": \"garmin.com\",\n  \"username\": \"\",\n  \"auth_token\": \"\"\n}");
}

TEST_F(SessionTest, RoundTripRestoresAllFive) {
  SignIn();
  const std::string file = dir_ / "s.json";
  ASSERT_TRUE(client_->SaveSession(file));
  // Starts with another domain, so the value found after loading can only have come from the file.
  auto fresh = NewClient("other.example").value();
  ASSERT_TRUE(fresh->LoadSession(file));
  EXPECT_EQ(fresh->Domain, "garmin.com");
  EXPECT_EQ(fresh->Username, "ann");
  EXPECT_EQ(fresh->AuthToken, "Bearer a<&>");
  ASSERT_NE(fresh->OAuth1Token, nullptr);
  EXPECT_EQ(fresh->OAuth1Token->OAuthToken, "t1");
  EXPECT_EQ(fresh->OAuth1Token->OAuthTokenSecret, "s1");
  EXPECT_EQ(fresh->OAuth1Token->MFAToken, "m1");
  EXPECT_EQ(fresh->OAuth1Token->Domain, "garmin.com");
  ASSERT_NE(fresh->OAuth2Token, nullptr);
  EXPECT_EQ(fresh->OAuth2Token->AccessToken, "a<&>");
  EXPECT_EQ(fresh->OAuth2Token->ExpiresIn, 3600);
  EXPECT_EQ(fresh->OAuth2Token->Scope, "CONNECT_READ CONNECT_WRITE");
  EXPECT_TRUE(fresh->OAuth2Token->CreatedAt.IsZero());
  EXPECT_TRUE(fresh->OAuth2Token->ExpiresAt.Equal(client_->OAuth2Token->ExpiresAt));
  // Saving the restored client gives the same bytes.
  const std::string again = dir_ / "again.json";
  // Equal bytes also cover what the single checks above leave out, such as the refresh token and
  // the token type.
  ASSERT_TRUE(fresh->SaveSession(again));
  EXPECT_EQ(testsupport::ReadFile(again), testsupport::ReadFile(file));
}

TEST_F(SessionTest, SaveRewritesAnExistingFileOwnerOnly) {
  const std::string file = dir_ / "s.json";
  // Longer than the new record and readable by others, so leftover bytes or leftover permissions
  // would show.
  testsupport::WriteFile(file, std::string(5000, 'x'));
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(client_->SaveSession(file));
  EXPECT_EQ(testsupport::ReadFile(file).back(), '}');
  // The new record takes 66 bytes; writing over the old file without cutting it would leave 5000.
  EXPECT_LT(testsupport::ReadFile(file).size(), 100u);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Saving does not make the folder: the error names the path it could not open, and the folder must
// still be absent afterwards.
TEST_F(SessionTest, SaveIntoAMissingFolderCreatesNothing) {
  const std::string folder = dir_ / "missing";
  auto st = client_->SaveSession(folder + "/s.json");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Kind::IOError));
  EXPECT_EQ(st.error().Text(), "I/O error: Failed to write session file: open " + folder +
                                   "/s.json: no such file or directory");
  EXPECT_FALSE(fs::exists(folder));
}

// An empty object is a valid session. A missing key empties its field, so nothing of the earlier
// sign-in survives the load.
TEST_F(SessionTest, EmptyObjectEmptiesEveryField) {
  SignIn();
  const std::string file = dir_ / "s.json";
  testsupport::WriteFile(file, "{}");
  ASSERT_TRUE(client_->LoadSession(file));
  EXPECT_EQ(client_->Domain, "");
  EXPECT_EQ(client_->Username, "");
  EXPECT_EQ(client_->AuthToken, "");
  EXPECT_EQ(client_->OAuth1Token, nullptr);
  EXPECT_EQ(client_->OAuth2Token, nullptr);
  // An empty domain from the file is not replaced by the default, so the host ends right after the
  // dot.
  EXPECT_EQ(client_->APIURL("/x"), "https://connectapi./x");
}

TEST_F(SessionTest, KeysMatchWithoutRegardToCase) {
  const std::string file = dir_ / "s.json";
  // Also shows that an unknown key is skipped and that a null token counts as an absent one.
  testsupport::WriteFile(file,
                         "{\"DOMAIN\":\"garmin.cn\",\"Username\":\"bo\",\"auth_token\":\"B x\","
                         "\"extra\":[1,2],\"oauth1_token\":null}");
  ASSERT_TRUE(client_->LoadSession(file));
  EXPECT_EQ(client_->Domain, "garmin.cn");
  EXPECT_EQ(client_->Username, "bo");
  EXPECT_EQ(client_->AuthToken, "B x");
  EXPECT_EQ(client_->OAuth1Token, nullptr);
}

TEST_F(SessionTest, BadFilesLeaveTheClientUnchanged) {
  SignIn();
  fs::create_directory(dir_ / "dir.json");
  // The length is given because the data contains zero bytes, at which a plain literal would end.
  testsupport::WriteFile(dir_ / "junk", std::string("\x89PNG\r\n\x1a\n\x00\x00\xff\xfe", 12));
  testsupport::WriteFile(dir_ / "truncated", "{\"domain\": \"garmin.com\", \"username\": \"a");
  testsupport::WriteFile(dir_ / "wrong-type", "{\"domain\": 5}");
  testsupport::WriteFile(dir_ / "token-type", "{\"oauth2_token\": {\"expires_in\": \"3600\"}}");
  testsupport::WriteFile(dir_ / "array", "[]");
  // A second value after the first is an error here, whereas an answer of the service may have
  // text behind its first value.
  testsupport::WriteFile(dir_ / "trailing", "{} {}");
  testsupport::WriteFile(dir_ / "empty", "");
  // Nested 100000 deep, which a parser has to refuse with an error instead of running out of
  // stack.
  testsupport::WriteFile(dir_ / "deep", std::string(100000, '[') + std::string(100000, ']'));
  struct Case {
    std::string file, message;
  } cases[] = {
      {"missing.json", "Failed to read session file"},
      {"dir.json", "Failed to read session file"},
      {"junk", "Failed to unmarshal session"},
      {"truncated", "Failed to unmarshal session"},
      {"wrong-type", "Failed to unmarshal session"},
      {"token-type", "Failed to unmarshal session"},
      {"array", "Failed to unmarshal session"},
      {"trailing", "Failed to unmarshal session"},
      {"empty", "Failed to unmarshal session"},
      {"deep", "Failed to unmarshal session"},
  };
  // Keeps the pointers themselves, so the checks below prove that the same token objects are in
  // place and not merely equal ones.
  const auto t1 = client_->OAuth1Token;
  const auto t2 = client_->OAuth2Token;
  for (const auto& c : cases) {
    // The cases share one client, so damage done by any bad file would show in the checks of that
    // case.
    SCOPED_TRACE(c.file);
    auto st = client_->LoadSession(dir_ / c.file);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(Kind::IOError));
    EXPECT_EQ(st.error().Message(), c.message);
    ASSERT_NE(st.error().Cause(), nullptr);
    EXPECT_EQ(client_->Domain, "garmin.com");
    EXPECT_EQ(client_->Username, "ann");
    EXPECT_EQ(client_->AuthToken, "Bearer a<&>");
    EXPECT_EQ(client_->OAuth1Token, t1);
    EXPECT_EQ(client_->OAuth2Token, t2);
  }
  EXPECT_EQ(client_->LoadSession(dir_ / "missing.json").error().Text(),
            "I/O error: Failed to read session file: open " + (dir_ / "missing.json") +
                ": no such file or directory");
  // A directory opens but cannot be read, so the cause says "read" where the missing file says
  // "open"; the message around both is the same.
  EXPECT_EQ(
      client_->LoadSession(dir_ / "dir.json").error().Text(),
      "I/O error: Failed to read session file: read " + (dir_ / "dir.json") + ": is a directory");
}

TEST_F(SessionTest, HugeSessionFileLoads) {
  // 8 << 20 is 8388608 letters, so a size limit or a fixed buffer below 8 MiB would cut the name
  // short.
  const std::string name(8 << 20, 'n');
  const std::string file = dir_ / "big.json";
  testsupport::WriteFile(file, "{\"username\":\"" + name + "\"}");
  ASSERT_TRUE(client_->LoadSession(file));
  EXPECT_EQ(client_->Username, name);
}

}  // namespace
}  // namespace tether::client
