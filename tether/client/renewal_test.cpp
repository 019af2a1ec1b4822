// Staying signed in: renewal before an expiring token and after a 401, the fallback sign-in,
// one renewal for many threads, and the GET that is asked for again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/fake_connect/signin_fixture.h"
#include "testing/support/files.h"
#include "tether/client/client.h"
#include "tether/client/cooldown.h"

namespace tether::client {
namespace {

using fake_connect::Answer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kActivities = "/activitylist-service/activities/search/activities";
constexpr const char* kExchange = "/oauth-service/oauth/exchange/user/2.0";

class RenewalTest : public fake_connect::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (HasFatalFailure()) return;
    // Every exchange mints a token of its own, so a renewal shows in what is sent.
    signin().Change([](auto& c) { c.tokenLifetime = 3600; });
    auto made = NewClient(server().Domain(), context());
    ASSERT_TRUE(made);
    client_ = *made;
    const auto c = signin().Get();
    ASSERT_TRUE(client_->Login(c.email, c.password));
    client_->Hooks.renewing = [this] { events_.push_back("renewing"); };
    client_->Hooks.renewed = [this] { events_.push_back("renewed"); };
    client_->Hooks.renewalFailed = [this](const Error& e) {
      events_.push_back("failed: " + e.Text());
    };
    client_->Hooks.save = [this](const Client&) { events_.push_back("saved"); };
    context()->sleep = [this](std::chrono::milliseconds d) { waits_.push_back(d); };
    client_->Hooks.progress = [this](std::string_view line) { progress_.emplace_back(line); };
    server().ClearRequests();
  }
  size_t exchanges() { return server().Requests("POST", kExchange).size(); }
  std::vector<std::string> sentTokens() {
    std::vector<std::string> out;
    for (const auto& r : server().Requests("GET", kActivities)) {
      out.push_back(r.Header("Authorization"));
    }
    return out;
  }

  std::shared_ptr<Client> client_;
  std::vector<std::string> events_;
  std::vector<std::chrono::milliseconds> waits_;
  std::vector<std::string> progress_;
};

TEST_F(RenewalTest, SignInKeepsBothTokensAndTheSignInTime) {
  ASSERT_NE(client_->OAuth1Token, nullptr);
  EXPECT_EQ(client_->OAuth1Token->OAuthToken, signin().Get().oauthToken);
  ASSERT_NE(client_->OAuth2Token, nullptr);
  EXPECT_FALSE(client_->OAuth2Token->CreatedAt.IsZero());
  EXPECT_LE(client_->OAuth2Token->CreatedAt, client_->OAuth2Token->ExpiresAt);
}

TEST_F(RenewalTest, TokenAboutToRunOutIsRenewedBeforeTheRequest) {
  const std::string before = client_->AuthToken;
  // Less than a minute left.
  client_->OAuth2Token->ExpiresAt = types::SystemNow().Add(30 * types::kSecond);
  auto list = client_->GetActivities(5);
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(exchanges(), 1u);
  EXPECT_THAT(events_, ElementsAre("renewing", "renewed", "saved"));
  ASSERT_EQ(sentTokens().size(), 1u);
  EXPECT_NE(sentTokens()[0], before);
  EXPECT_EQ(sentTokens()[0], client_->AuthToken);
  EXPECT_FALSE(client_->OAuth2Token->CreatedAt.IsZero());
}

TEST_F(RenewalTest, TokenWithTimeLeftOrWithoutExpiryIsNotRenewed) {
  for (types::Time at : {types::SystemNow().Add(120 * types::kSecond), types::Time()}) {
    client_->OAuth2Token->ExpiresAt = at;
    ASSERT_TRUE(client_->GetActivities(5));
  }
  EXPECT_EQ(exchanges(), 0u);
  EXPECT_TRUE(events_.empty());
}

TEST_F(RenewalTest, ShortLivedTokenIsRenewedAtHalfItsLifeNotOnEveryRequest) {
  // 30 s of life: renewed once less than 15 s are left, not while more are.
  client_->OAuth2Token->ExpiresIn = 30;
  client_->OAuth2Token->ExpiresAt = types::SystemNow().Add(25 * types::kSecond);
  ASSERT_TRUE(client_->GetActivities(5));
  EXPECT_EQ(exchanges(), 0u);
  client_->OAuth2Token->ExpiresAt = types::SystemNow().Add(10 * types::kSecond);
  ASSERT_TRUE(client_->GetActivities(5));
  EXPECT_EQ(exchanges(), 1u);
}

TEST_F(RenewalTest, RefusedTokenIsRenewedOnceAndTheRequestSentAgain) {
  signin().ExpireTokens();
  auto list = client_->GetActivities(5);
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(exchanges(), 1u);
  EXPECT_EQ(sentTokens().size(), 2u);
  EXPECT_THAT(events_, ElementsAre("renewing", "renewed", "saved"));
  // Every kind of request goes the same way.
  signin().ExpireTokens();
  EXPECT_TRUE(client_->GetUserProfile());
  signin().ExpireTokens();
  EXPECT_TRUE(client_->ConnectAPI(kActivities, "GET"));
  EXPECT_EQ(exchanges(), 3u);
}

TEST_F(RenewalTest, A401AfterTheRenewalIsReturnedWithoutALoop) {
  server().Handle("GET", kActivities,
                  Answer::HTML("<html><title>401 Unauthorized</title></html>", 401));
  auto list = client_->GetActivities(5);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().StatusCode(), 401);
  EXPECT_EQ(exchanges(), 1u);
  EXPECT_EQ(sentTokens().size(), 2u);
}

TEST_F(RenewalTest, TokenCallsCarryNoneOfTheAPIClientsCookies) {
  server().Handle("GET", "/set-cookie", [](const fake_connect::RecordedRequest&) {
    Answer a = Answer::JSON("{}");
    a.headers.emplace_back("Set-Cookie", "SESSIONID=s1; Path=/; Secure");
    return a;
  });
  ASSERT_TRUE(client_->ConnectAPI("/set-cookie", "GET"));
  ASSERT_TRUE(client_->Renew());
  ASSERT_TRUE(client_->LoginWithTicket(signin().MintTicket()));
  ASSERT_TRUE(client_->GetActivities(1));
  size_t tokenCalls = 0;
  for (const auto& r : server().Requests()) {
    SCOPED_TRACE(r.method + " " + r.path);
    if (r.path.starts_with("/oauth-service/")) {
      ++tokenCalls;
      EXPECT_FALSE(r.HasHeader("Cookie"));
    } else if (r.path == kActivities) {
      EXPECT_EQ(r.Header("Cookie"), "SESSIONID=s1");  // the API's own calls keep them
    }
  }
  EXPECT_EQ(tokenCalls, 3u);  // the renewal, then the ticket's OAuth1 call and its exchange
}

TEST_F(RenewalTest, RefusedRenewalFallsBackToOneSignIn) {
  signin().RevokeOAuth1();
  signin().ExpireTokens();
  const auto c = signin().Get();
  int signIns = 0;
  client_->Hooks.signIn = [&](Client& cl) {
    ++signIns;
    return cl.Login(c.email, c.password);
  };
  auto list = client_->GetActivities(5);
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(signIns, 1);
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0], "renewing");
  EXPECT_THAT(events_[1], HasSubstr("failed: failed to exchange for OAuth2 token: "));
  EXPECT_EQ(events_[2], "saved");
  // The new sign-in brought the new OAuth1 token.
  EXPECT_EQ(client_->OAuth1Token->OAuthToken, signin().Get().oauthToken);
}

TEST_F(RenewalTest, FailedFallbackEndsTheRequestWithItsError) {
  signin().RevokeOAuth1();
  signin().ExpireTokens();
  int signIns = 0;
  client_->Hooks.signIn = [&](Client& cl) {
    ++signIns;
    return cl.Login(signin().Get().email, "wrong");
  };
  auto list = client_->GetActivities(5);
  ASSERT_FALSE(list);
  EXPECT_THAT(list.error().Text(), HasSubstr("did not accept the e-mail and password"));
  EXPECT_EQ(list.error().SignInKind(), errors::SignIn::Refused);
  // Later requests of the run do not try again.
  EXPECT_FALSE(client_->GetActivities(5));
  EXPECT_EQ(signIns, 1);
}

TEST_F(RenewalTest, WithoutOAuth1TokenOrFallbackTheRefusalStands) {
  client_->OAuth1Token.reset();
  signin().ExpireTokens();
  auto list = client_->GetActivities(5);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().StatusCode(), 401);
  EXPECT_EQ(exchanges(), 0u);
  EXPECT_THAT(events_,
              ElementsAre("renewing", "failed: the session holds no OAuth1 token to renew with"));
}

TEST_F(RenewalTest, ManyThreadsOnAnExpiringTokenMakeOneExchange) {
  client_->OAuth2Token->ExpiresAt = types::SystemNow().Add(10 * types::kSecond);
  std::atomic<int> failures{0};
  // The hooks record from several threads; this test only counts.
  client_->Hooks = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (!client_->GetActivities(5)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(exchanges(), 1u);
  // Every request went out with the renewed value, none with a half-written one.
  for (const auto& sent : sentTokens()) EXPECT_EQ(sent, client_->AuthToken);
}

TEST_F(RenewalTest, BusyServiceIsAskedAgainForAGetOnly) {
  std::atomic<int> calls{0};
  server().Handle("GET", "/busy", [&](const fake_connect::RecordedRequest&) {
    return ++calls < 3 ? Answer::JSON("{}", 503) : Answer::JSON("{\"ok\":true}");
  });
  auto ok = client_->ConnectAPI("/busy", "GET");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_THAT(waits_, ElementsAre(std::chrono::seconds(2), std::chrono::seconds(8)));
  EXPECT_THAT(progress_,
              ElementsAre("Garmin Connect answered 503; trying again in 2s (1 of 2)...",
                          "Garmin Connect answered 503; trying again in 8s (2 of 2)..."));

  // A third failure is the one reported; POST and PUT are never repeated.
  server().Handle("*", "/busy", Answer::JSON("{\"message\":\"busy\"}", 502));
  waits_.clear();
  auto failed = client_->ConnectAPI("/busy", "GET");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().StatusCode(), 502);
  EXPECT_EQ(waits_.size(), 2u);
  server().ClearRequests();
  for (const char* method : {"POST", "PUT"}) {
    EXPECT_FALSE(client_->ConnectAPI("/busy", method, json::Value::object()));
  }
  EXPECT_EQ(server().RequestCount(), 2u);
}

TEST_F(RenewalTest, RetryAfterDecidesTheWait) {
  struct Case {
    std::string header;
    std::chrono::milliseconds wait;
  } cases[] = {
      {"1", std::chrono::seconds(1)},
      {"99999999", std::chrono::seconds(60)},  // at most a minute
      {"-1", std::chrono::seconds(2)},         // not a wait: the default
      {"soon", std::chrono::seconds(2)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", std::chrono::seconds(0)},  // a date in the past
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    waits_.clear();
    server().Handle("GET", "/limited", [&](const fake_connect::RecordedRequest&) {
      Answer a = Answer::JSON("{}", 429);
      a.headers.emplace_back("Retry-After", c.header);
      return a;
    });
    EXPECT_FALSE(client_->ConnectAPI("/limited", "GET"));
    ASSERT_FALSE(waits_.empty());
    EXPECT_EQ(waits_.front(), c.wait);
  }
}

class CooldownTest : public fake_connect::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = NewClient(server().Domain(), context());
    ASSERT_TRUE(made);
    client_ = *made;
    client_->SignInCooldownFile = (dir_ / kCooldownFileName).string();
  }
  Status login() { return client_->Login(signin().Get().email, signin().Get().password); }
  std::filesystem::path file() const { return dir_ / kCooldownFileName; }

  testsupport::TempDir tmp_;
  const std::filesystem::path dir_ = tmp_.path();
  std::shared_ptr<Client> client_;
};

TEST_F(CooldownTest, RateLimitedSignInPausesTheNextAndAGoodOneClearsIt) {
  struct Case {
    const char* what;
    Answer answer;
  } cases[] = {
      {"429 as an HTML page", Answer::HTML("<html><title>Too Many Requests</title></html>", 429)},
      {"the CDN's block page",
       Answer::HTML("<html><title>Access denied | Error 1015</title>You are being rate limited"
                    "</html>",
                    403)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file());
    server().Handle("GET", "/sso/signin", c.answer);
    auto st = login();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().SignInKind(), errors::SignIn::RateLimited);
    EXPECT_THAT(st.error().Text(),
                HasSubstr("Garmin Connect is rate limiting sign-in; next attempt after "));
    ASSERT_TRUE(std::filesystem::is_regular_file(file()));
    EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto cd = ReadCooldown(file().string());
    ASSERT_TRUE(cd);
    EXPECT_EQ(cd->attempts, 1);
    const int64_t pause = cd->until.Unix() - types::SystemNow().Unix();
    EXPECT_NEAR(static_cast<double>(pause), 2 * 3600, 60);

    // Paused: nothing is sent.
    server().ClearRequests();
    auto again = login();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().SignInKind(), errors::SignIn::RateLimited);
    EXPECT_EQ(server().RequestCount(), 0u);
  }

  // Once the pause is over a good sign-in removes the file.
  server().Handle("GET", "/sso/signin", [this](const fake_connect::RecordedRequest&) {
    return Answer::HTML("<input name=\"_csrf\" value=\"" + signin().Get().csrf + "\"/>");
  });
  context()->clock = [] { return types::SystemNow().Add(3 * types::kHour); };
  ASSERT_TRUE(login());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(CooldownTest, PausesGrowToADayOrTheAskedWait) {
  const auto now = types::SystemNow();
  const std::string path = file().string();
  std::vector<int64_t> hours;
  for (int i = 0; i < 7; ++i) {
    hours.push_back((RecordRateLimit(path, now, -1).until.Unix() - now.Unix()) / 3600);
  }
  EXPECT_THAT(hours, ElementsAre(2, 4, 8, 16, 24, 24, 24));
  std::filesystem::remove(file());
  EXPECT_EQ(RecordRateLimit(path, now, 30 * 3600).until.Unix() - now.Unix(), 30 * 3600);
  // No service wait holds sign-in back for longer than a week.
  EXPECT_EQ(RecordRateLimit(path, now, 400LL * 24 * 3600).until.Unix() - now.Unix(),
            kLongestCooldownSeconds);
}

TEST_F(CooldownTest, APauseBeyondAWeekIsCutToAWeekAndTheMessageNamesTheFile) {
  std::ofstream(file()) << R"({"until":"9999-12-31T00:00:00Z","attempts":3})";
  auto cd = ReadCooldown(file().string());
  ASSERT_TRUE(cd);
  const int64_t left = cd->until.Unix() - types::SystemNow().Unix();
  EXPECT_LE(left, kLongestCooldownSeconds);
  EXPECT_GT(left, kLongestCooldownSeconds - 3600);
  server().ClearRequests();
  auto st = login();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), HasSubstr("(the pause is kept in " + file().string() + ")"));
  EXPECT_EQ(server().RequestCount(), 0u);
  // Written a week ago, it no longer holds anything back.
  const auto weekAgo =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 7 + 1);
  std::filesystem::last_write_time(file(), weekAgo);
  EXPECT_TRUE(login());
}

TEST_F(CooldownTest, UnreadableCooldownFilesCountAsNone) {
  for (const char* content :
       {"", "null", "{\"until\": 5}", "{\"until\":\"x\",\"attempts\":1}", "[1,2,3]"}) {
    SCOPED_TRACE(content);
    std::ofstream(file()) << content;
    EXPECT_FALSE(ReadCooldown(file().string()));
  }
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  EXPECT_FALSE(ReadCooldown(file().string()));
  // A directory in its place neither blocks sign-in nor breaks it, but the user hears of it.
  std::vector<std::string> warnings;
  client_->Hooks.warning = [&](std::string_view w) { warnings.emplace_back(w); };
  EXPECT_TRUE(login());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], file().string() +
                             " is a directory, not a file: a pause after a rate-limited sign-in "
                             "cannot be kept; remove it");
}

TEST_F(CooldownTest, SessionFileIsReplacedNotWrittenThroughALinkAndNullIsNoSession) {
  namespace fs = std::filesystem;
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep me";
  const fs::path session = dir_ / "garmin_session.json";
  fs::create_symlink(victim, session);
  ASSERT_TRUE(login());
  ASSERT_TRUE(client_->SaveSession(session.string()));
  EXPECT_FALSE(fs::is_symlink(session));
  EXPECT_EQ(fs::status(session).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  // Nothing but the session beside it: no temporary file stays behind.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.path() != victim;
  EXPECT_EQ(entries, 1u);

  for (const char* content : {"null", "[]", "\"x\"", "7"}) {
    SCOPED_TRACE(content);
    std::ofstream(session) << content;
    auto made = NewClient(server().Domain(), context());
    ASSERT_TRUE(made);
    auto st = (*made)->LoadSession(session.string());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(),
              "I/O error: Failed to unmarshal session: the file holds no session");
  }
}

}  // namespace
}  // namespace tether::client
