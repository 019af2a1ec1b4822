#include "tether/client/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "testing/fake_connect/fixture.h"
#include "testing/fake_connect/raw_server.h"
#include "tether/client/cancel.h"

namespace tether::client {
namespace {

using fake_connect::AddRedirectChain;
using fake_connect::Answer;
using fake_connect::RecordedRequest;
using namespace std::chrono_literals;

class HTTPTest : public fake_connect::ServiceTest {
 protected:
  std::string URL(std::string_view path) {
    return server().Origin("localhost") + std::string(path);
  }

  // The options with the substitute's CA as the one trusted and no proxy in between.
  HTTPOptions Trusted(HTTPOptions options = {}) {
    options.ca_bundle = server().CAFile();
    options.no_proxy = "*";
    return options;
  }

  Result<Response> Get(const HTTPClient& c, std::string_view path) {
    auto req = NewRequest("GET", URL(path));
    if (!req) return Fail(req.error());
    return c.Do(*req);
  }
};

TEST(NewRequest, AcceptsTokensAndParsedURLsOnly) {
  struct Case {
    std::string method, url;
    bool ok;
    std::string want;  // method on success, error text otherwise
  } cases[] = {
      {"GET", "https://connectapi.localhost/x?a=1", true, "GET"},
      {"", "https://h/", true, "GET"},  // an empty method word means GET
      {"post", "https://h/", true, "post"},
      {"PROPFIND", "https://h/", true, "PROPFIND"},
      {"GE T", "https://h/", false, "invalid method \"GE T\""},
      {"GET\r\nX-Evil: 1", "https://h/", false, "invalid method \"GET\\x0d\\x0aX-Evil: 1\""},
      {"G(T", "https://h/", false, "invalid method \"G(T\""},
      {"GET", "not a url", false, "invalid URL \"not a url\": Bad scheme"},
      {"GET", "https://", false, "invalid URL \"https://\": No host part in the URL"},
      {"GET", "https://a b/", false, "invalid URL \"https://a b/\": Bad hostname"},
      {"GET", "https://h:99999/", false, "invalid URL"},
      {"GET", "https://h/x\x01y", false, "invalid URL"},
      {"GET", std::string("https://h/x\0y", 13), false, "contains a NUL byte"},
      // The query may hold a ticket: it never shows in an error.
      {"GET", "https://a b/?ticket=ST-secret", false, "invalid URL \"https://a b/\": Bad hostname"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    auto req = NewRequest(c.method, c.url);
    ASSERT_EQ(req.has_value(), c.ok) << (req ? "" : req.error().Text());
    if (c.ok) {
      EXPECT_EQ(req->method, c.want);
    } else {
      EXPECT_NE(req.error().Text().find(c.want), std::string::npos) << req.error().Text();
      EXPECT_EQ(req.error().Text().find("secret"), std::string::npos);
    }
  }
}

TEST(NewRequest, EncodesSpacesAndKeepsBody) {
  auto req = NewRequest("PUT", "https://h/a b?q=x", std::string("{}"));
  ASSERT_TRUE(req);
  EXPECT_EQ(req->url, "https://h/a%20b?q=x");
  ASSERT_TRUE(req->body);
  EXPECT_EQ(*req->body, "{}");
}

TEST(Headers, SetReplacesAllOfOneNameInPlace) {
  Headers hs = {{"A", "1"}, {"content-type", "x"}, {"B", "2"}, {"Content-Type", "y"}};
  SetHeader(hs, "Content-Type", "z");
  ASSERT_EQ(hs.size(), 3u);
  EXPECT_EQ(hs[1].value, "z");
  EXPECT_EQ(*FindHeader(hs, "CONTENT-TYPE"), "z");
  EXPECT_EQ(FindHeader(hs, "C"), nullptr);
}

TEST_F(HTTPTest, SendsMethodHeadersAndBodyAsGiven) {
  server().Handle("*", "/echo", Answer::JSON("{\"ok\":true}", 201));
  HTTPClient c(Trusted());
  auto req = NewRequest("PUT", URL("/echo?a=1&b=x+y"), std::string("{\"k\":1}"));
  ASSERT_TRUE(req);
  req->Set("User-Agent", "GCM-iOS-5.7.2.1");
  auto res = c.Do(*req);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "{\"ok\":true}");
  EXPECT_EQ(res->Header("content-type"), "application/json");

  auto seen = server().Requests("PUT", "/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "{\"k\":1}");
  EXPECT_EQ(seen[0].raw_query, "a=1&b=x+y");
  EXPECT_EQ(seen[0].Query("b"), "x y");
  EXPECT_EQ(seen[0].Header("User-Agent"), "GCM-iOS-5.7.2.1");
  // libcurl would add a form content type to any body; the caller did not ask for one.
  EXPECT_FALSE(seen[0].HasHeader("Content-Type"));
  EXPECT_FALSE(seen[0].HasHeader("Expect"));
}

// The exact bytes, seen by a server that keeps them: header order, empty values, and no header
// the caller did not set beyond the transport's own.
TEST_F(HTTPTest, WritesHeadersInOrderWithEmptyValues) {
  auto raw = fake_connect::RawServer::Start();
  ASSERT_TRUE(raw) << raw.error().Text();
  HTTPClient c(Trusted());
  auto req = NewRequest("POST", (*raw)->URL("/p?x=1"));
  ASSERT_TRUE(req);
  req->Set("Authorization", "");
  req->Set("User-Agent", "GCM-iOS-5.7.2.1");
  req->Set("X-Last", "z");
  auto res = c.Do(*req);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->body, "{}");
  auto seen = (*raw)->Requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string& r = seen[0];
  EXPECT_EQ(r.rfind("POST /p?x=1 HTTP/1.1\r\n", 0), 0u) << r;
  size_t auth = r.find("\r\nAuthorization:\r\n");
  size_t agent = r.find("\r\nUser-Agent: GCM-iOS-5.7.2.1\r\n");
  size_t last = r.find("\r\nX-Last: z\r\n");
  ASSERT_NE(auth, std::string::npos) << r;
  ASSERT_NE(agent, std::string::npos) << r;
  ASSERT_NE(last, std::string::npos) << r;
  EXPECT_LT(auth, agent);
  EXPECT_LT(agent, last);
  EXPECT_NE(r.find("\r\nContent-Length: 0\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.find("Content-Type"), std::string::npos) << r;
  EXPECT_EQ(r.find("Expect"), std::string::npos) << r;
}

TEST_F(HTTPTest, PostWithoutBodySendsEmptyBody) {
  server().Handle("POST", "/p", Answer::JSON("{}"));
  HTTPClient c(Trusted());
  auto req = NewRequest("POST", URL("/p"));
  ASSERT_TRUE(req);
  ASSERT_TRUE(c.Do(*req));
  auto seen = server().Requests("POST", "/p");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].Header("Content-Length"), "0");
  EXPECT_FALSE(seen[0].HasHeader("Content-Type"));
}

TEST_F(HTTPTest, RefusesHeaderValuesThatWouldForgeHeaders) {
  HTTPClient c(Trusted());
  auto req = NewRequest("GET", URL("/x"));
  ASSERT_TRUE(req);
  req->Set("Authorization", "Bearer t\r\nX-Evil: 1");
  auto res = c.Do(*req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "invalid header field value for \"Authorization\"");
  req->headers = {{"Bad Name", "v"}};
  res = c.Do(*req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "invalid header field name \"Bad Name\"");
  EXPECT_EQ(server().RequestCount(), 0u);
}

TEST_F(HTTPTest, CookiesStayWithTheirClient) {
  server().Handle("GET", "/set", [](const RecordedRequest&) {
    Answer a = Answer::JSON("{}");
    a.headers.emplace_back("Set-Cookie", "session=abc; Path=/; Secure; HttpOnly");
    return a;
  });
  server().Handle("GET", "/echo",
                  [](const RecordedRequest& r) { return Answer::Text(r.Header("Cookie")); });
  HTTPClient with_store(Trusted({.cookies = true}));
  HTTPClient other_store(Trusted({.cookies = true}));
  HTTPClient no_store(Trusted());

  ASSERT_TRUE(Get(with_store, "/set"));
  ASSERT_TRUE(Get(no_store, "/set"));
  struct Case {
    const char* name;
    const HTTPClient& client;
    std::string want;
  } cases[] = {
      {"same client", with_store, "session=abc"},
      {"same client again", with_store, "session=abc"},
      {"another client with a store", other_store, ""},
      {"client without a store", no_store, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Get(c.client, "/echo");
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->body, c.want);
  }
}

TEST_F(HTTPTest, ACallWithoutCookiesNeitherSendsNorKeepsThemYetSharesTheConnection) {
  for (const char* path : {"/set", "/set-other"}) {
    server().Handle("GET", path, [path](const RecordedRequest&) {
      Answer a = Answer::JSON("{}");
      a.headers.emplace_back(
          "Set-Cookie", std::string(path) == "/set" ? "session=abc; Path=/" : "other=1; Path=/");
      return a;
    });
  }
  server().Handle("GET", "/echo",
                  [](const RecordedRequest& r) { return Answer::Text(r.Header("Cookie")); });
  HTTPClient c(Trusted({.cookies = true}));
  auto plain = [&](std::string_view path) -> Result<Response> {
    auto req = NewRequest("GET", URL(path));
    if (!req) return Fail(req.error());
    req->cookies = false;
    return c.Do(*req);
  };
  ASSERT_TRUE(Get(c, "/set"));
  auto without = plain("/echo");
  ASSERT_TRUE(without) << without.error().Text();
  EXPECT_EQ(without->body, "");
  ASSERT_TRUE(plain("/set-other"));  // its cookie is not kept
  auto with = Get(c, "/echo");
  ASSERT_TRUE(with) << with.error().Text();
  EXPECT_EQ(with->body, "session=abc");
  std::set<int> connections;
  for (const auto& r : server().Requests()) connections.insert(r.remote_port);
  EXPECT_EQ(connections.size(), 1u);
}

TEST_F(HTTPTest, NineRedirectsCompleteAndATenthFails) {
  AddRedirectChain(server().routes(), "/nine", 9, Answer::JSON("{\"done\":1}"));
  AddRedirectChain(server().routes(), "/ten", 10, Answer::JSON("{\"done\":1}"));
  HTTPClient c(Trusted());
  auto ok = Get(c, "/nine/0");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "{\"done\":1}");
  EXPECT_EQ(server().RequestCount(), 10u);

  server().ClearRequests();
  auto bad = Get(c, "/ten/0");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "too many redirects (stopped after 10)");
  // The first request and nine redirects went out; the tenth redirect was not followed.
  EXPECT_EQ(server().RequestCount(), 10u);
  EXPECT_TRUE(server().Requests("GET", "/ten/10").empty());
}

TEST_F(HTTPTest, TooManyRedirectsReportsTheCallersError) {
  AddRedirectChain(server().routes(), "/ten", 10, Answer::JSON("{}"));
  HTTPClient c(Trusted(HTTPOptions{
      .too_many_redirects = [](int) { return Error::API("Too many redirects", 0, ""); }}));
  auto res = Get(c, "/ten/0");
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(errors::Kind::APIError));
  EXPECT_EQ(res.error().Message(), "Too many redirects");
  EXPECT_EQ(res.error().Cause(), nullptr);
}

TEST_F(HTTPTest, RedirectsAsBrowsersFollowThem) {
  struct Case {
    int status;
    std::string want_method, want_body;
  } cases[] = {
      {301, "GET", ""},     {302, "GET", ""},     {303, "GET", ""},
      {307, "POST", "a=1"}, {308, "POST", "a=1"},
  };
  server().Handle("*", "/target",
                  [](const RecordedRequest& r) { return Answer::Text(r.method + " " + r.body); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server().Handle("POST", "/from", Answer::Redirect("/target", c.status));
    server().ClearRequests();
    HTTPClient client(Trusted());
    auto req = NewRequest("POST", URL("/from"), std::string("a=1"));
    ASSERT_TRUE(req);
    req->Set("Content-Type", "application/x-www-form-urlencoded");
    auto res = client.Do(*req);
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->body, c.want_method + " " + c.want_body);
    EXPECT_EQ(server().Requests(c.want_method, "/target").size(), 1u);
  }
}

TEST_F(HTTPTest, NoFollowReturnsTheRedirect) {
  server().Handle("GET", "/r", Answer::Redirect("/elsewhere", 302));
  HTTPClient c(Trusted({.follow_redirects = false}));
  auto res = Get(c, "/r");
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->Header("Location"), "/elsewhere");
}

TEST_F(HTTPTest, TimeLimitEndsSlowAndEndlessAnswers) {
  Answer endless = Answer::JSON("{\"a\":");
  endless.never_ends = true;
  Answer slow = Answer::JSON("{}");
  slow.delay = 60s;
  server().Handle("GET", "/endless", endless);
  server().Handle("GET", "/slow", slow);
  AddRedirectChain(server().routes(), "/hops", 3, endless);
  HTTPClient c(Trusted({.timeout = 300ms}));
  for (const char* path : {"/endless", "/slow", "/hops/0"}) {
    SCOPED_TRACE(path);
    auto start = std::chrono::steady_clock::now();
    auto res = Get(c, path);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Text().rfind("GET " + URL(path) +
                                           ": no complete answer within the time "
                                           "limit of 300ms",
                                       0),
              0u)
        << res.error().Text();
    EXPECT_LT(took, 20s);  // bounded, not a measurement
  }
}

// A stop ends a call that is waiting for a slow, an endless or a never-sent answer, and one
// stopped before it starts never reaches the server; calls outside the scope are untouched.
TEST_F(HTTPTest, CancelScopeEndsTheCallsOfItsThread) {
  Answer endless = Answer::JSON("{\"a\":");
  endless.never_ends = true;
  Answer slow = Answer::JSON("{}");
  slow.delay = 60s;
  server().Handle("GET", "/endless", endless);
  server().Handle("GET", "/slow", slow);
  server().Handle("GET", "/ok", Answer::JSON("{}"));
  HTTPClient c(Trusted());  // the default limit of 30 s would end them otherwise
  for (const char* path : {"/endless", "/slow"}) {
    SCOPED_TRACE(path);
    std::stop_source stop;
    std::thread stopper([&] {
      // Stop once the server has the request, so the call is inside libcurl's wait.
      for (int i = 0; i < 2000 && server().RequestCount() == 0; ++i) std::this_thread::sleep_for(1ms);
      stop.request_stop();
    });
    Result<Response> res = Fail("not run");
    {
      CancelScope scope(stop.get_token());
      res = Get(c, path);
    }
    stopper.join();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Text(), "GET " + URL(path) + ": request cancelled");
    server().ClearRequests();
    // The client stays usable, outside a scope and inside one that is not stopped.
    EXPECT_TRUE(Get(c, "/ok"));
    std::stop_source unused;
    CancelScope scope(unused.get_token());
    EXPECT_TRUE(Get(c, "/ok"));
    server().ClearRequests();
  }
  std::stop_source early;
  early.request_stop();
  CancelScope scope(early.get_token());
  auto res = Get(c, "/ok");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "GET " + URL("/ok") + ": request cancelled");
  EXPECT_EQ(server().RequestCount(), 0u);
}

TEST_F(HTTPTest, ConcurrentRequestsOnOneClient) {
  server().Handle("GET", "/n", [](const RecordedRequest& r) {
    Answer a = Answer::Text(r.Query("n"));
    a.headers.emplace_back("Set-Cookie", "last=" + r.Query("n") + "; Path=/");
    return a;
  });
  HTTPClient c(Trusted({.cookies = true}));
  constexpr int kThreads = 8, kEach = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string n = std::to_string(t * 1000 + i);
        auto res = Get(c, "/n?n=" + n);
        if (!res || res->status != 200 || res->body != n) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server().RequestCount(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(HTTPTest, LargeBodiesArriveWhole) {
  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  server().Handle("GET", "/big", Answer::Text(big));
  server().Handle("POST", "/up", [](const RecordedRequest& r) {
    return Answer::Text(std::to_string(r.body.size()));
  });
  HTTPClient c(Trusted());
  auto res = Get(c, "/big");
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_TRUE(res->body == big);
  auto req = NewRequest("POST", URL("/up"), big);
  ASSERT_TRUE(req);
  auto up = c.Do(*req);
  ASSERT_TRUE(up) << up.error().Text();
  EXPECT_EQ(up->body, std::to_string(big.size()));
}

TEST_F(HTTPTest, FinalAnswerHeadersOnlyInOrder) {
  server().Handle("GET", "/start", Answer::Redirect("/end"));
  server().Handle("GET", "/end", [](const RecordedRequest&) {
    Answer a = Answer::Text("x");
    a.headers = {{"X-One", "1"}, {"X-Two", "2"}, {"X-One", "3"}};
    return a;
  });
  HTTPClient c(Trusted());
  auto res = Get(c, "/start");
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->Header("Location").empty());
  std::vector<std::string> ones;
  for (const auto& h : res->headers) {
    if (h.name == "X-One") ones.push_back(h.value);
  }
  EXPECT_EQ(ones, (std::vector<std::string>{"1", "3"}));
}

TEST_F(HTTPTest, TransportFailuresNameTheCallButNotItsQuery) {
  HTTPClient c(Trusted({.timeout = 5s}));
  const std::string origin = server().Origin("localhost");
  service_.reset();  // nothing listens on that port any more
  auto req = NewRequest("GET", origin + "/x?ticket=ST-secret");
  ASSERT_TRUE(req);
  auto res = c.Do(*req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text().rfind("GET " + origin + "/x: connection refused", 0), 0u)
      << res.error().Text();
  EXPECT_EQ(res.error().Text().find("secret"), std::string::npos);
}

TEST_F(HTTPTest, UntrustedCertificateFails) {
  // The system store, which does not know the test CA.
  HTTPClient c(HTTPOptions{.ca_bundle = "", .no_proxy = "*"});
  auto res = Get(c, "/x");
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().Text().find("certificate is not trusted"), std::string::npos)
      << res.error().Text();
}

TEST_F(HTTPTest, CABundleIsParsedOncePerFileNotPerConnection) {
  char path[] = "/tmp/http_test_bundle_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct Remove {
    const char* p;
    ~Remove() { ::unlink(p); }
  } remove{path};
  const std::string pem = server().CAPem();
  const auto write = [&](const std::string& text, timespec mtime) {
    std::FILE* f = std::fopen(path, "r+");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const timespec times[2] = {mtime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path, times, 0), 0);
  };
  write(pem, {1700000000, 0});
  auto named = [&] { return HTTPOptions{.ca_bundle = path, .no_proxy = "*"}; };
  {
    HTTPClient first(named());
    auto res = Get(first, "/x");
    ASSERT_TRUE(res) << res.error().Text();
  }
  // The same size and time stamp with other bytes: parsed again, the bundle would trust
  // nothing, so a new client's new connection succeeds only on the store already read.
  write(std::string(pem.size(), 'x'), {1700000000, 0});
  {
    HTTPClient second(named());
    auto res = Get(second, "/x");
    EXPECT_TRUE(res) << res.error().Text();
  }
  // A bundle changed on disk (a new time stamp) is read again.
  write(std::string(pem.size(), 'x'), {1700000100, 0});
  HTTPClient third(named());
  auto res = Get(third, "/x");
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().Text().find("CA bundle"), std::string::npos) << res.error().Text();
}

TEST(ContextTransport, AFreshBoundedClientWithTheSettingsBundle) {
  auto ctx = tether::Context::FromEnvironment(
      utils::MapEnvironment({{"SSL_CERT_FILE", "/etc/test-ca.pem"}}));
  auto a = ctx.NewTransport();
  auto* real = dynamic_cast<HTTPClient*>(a.get());
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->Options().timeout, 30s);
  EXPECT_FALSE(real->Options().cookies);
  EXPECT_EQ(real->Options().ca_bundle, "/etc/test-ca.pem");
  EXPECT_NE(a, ctx.NewTransport());
  // A bundle the caller names wins over the settings.
  auto b = ctx.NewTransport(HTTPOptions{.ca_bundle = ""});
  EXPECT_EQ(dynamic_cast<HTTPClient*>(b.get())->Options().ca_bundle, "");
}

// An answer without end and one that inflates a thousandfold both stop at the cap, as an error
// that says so, whatever the memory they would have taken.
TEST_F(HTTPTest, AnswersLargerThanTheCapFail) {
  std::string zeros(40u << 20, '\0');
  std::string packed(compressBound(static_cast<uLong>(zeros.size())) + 64, '\0');
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);  // gzip
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  ASSERT_LT(packed.size(), 1u << 20);

  struct Case {
    std::string what;
    std::string response;
  } cases[] = {
      {"a gzip bomb",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: "
       "gzip\r\nContent-Length: " +
           std::to_string(packed.size()) + "\r\n\r\n" + packed},
      // No length: the body goes on until the server closes, 33 MB later.
      {"a body without end",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: "
       "close\r\n\r\n" +
           std::string(33u << 20, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto raw = fake_connect::RawServer::Start(c.response);
    ASSERT_TRUE(raw) << raw.error().Text();
    HTTPClient client(Trusted());
    auto req = NewRequest("GET", (*raw)->URL("/big?token=secret"));
    ASSERT_TRUE(req);
    auto res = client.Do(*req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().NetworkKind(), errors::Network::TooLarge);
    EXPECT_EQ(res.error().Text(),
              "GET " + (*raw)->URL("/big") + ": the answer is larger than 32 MB");
  }
}

TEST_F(HTTPTest, NetworkFailuresSayTheirKind) {
  // A port nobody listens on: bound, then closed.
  auto raw = fake_connect::RawServer::Start();
  ASSERT_TRUE(raw);
  const std::string url = (*raw)->URL("/x");
  raw->reset();
  HTTPClient client(Trusted());
  auto refused = client.Do(*NewRequest("GET", url));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().NetworkKind(), errors::Network::Refused);
  EXPECT_NE(refused.error().Text().find(": connection refused"), std::string::npos)
      << refused.error().Text();
  EXPECT_EQ(errors::NetworkName(refused.error().NetworkKind()), "connection refused");

  auto unknown = client.Do(*NewRequest("GET", "https://no-such-host.invalid/x"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().NetworkKind(), errors::Network::DNS);
  // A plain error of the library is none of them.
  EXPECT_EQ(Error::New("x").NetworkKind(), errors::Network::None);
}

}  // namespace
}  // namespace tether::client
