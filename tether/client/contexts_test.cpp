// Clients with contexts of their own share nothing: two of them, each pointed at its own
// substitute with its own consumer, clock and progress sink, work at the same time.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "testing/fake_connect/environment.h"
#include "testing/fake_connect/signin_service.h"
#include "tether/client/client.h"

namespace tether::client {
namespace {

constexpr const char* kExchange = "/oauth-service/oauth/exchange/user/2.0";

struct Side {
  // The routes' owner goes after the server that serves them.
  std::unique_ptr<fake_connect::SignInService> signin;
  std::unique_ptr<fake_connect::TestService> service;
  types::Time now;
  std::mutex mu;
  std::vector<std::string> lines;
  std::shared_ptr<Client> client;
  std::vector<std::string> failures;

  void Start(const std::string& consumerKey, const std::string& user, int64_t unix) {
    auto s = fake_connect::TestService::Start();
    ASSERT_TRUE(s) << s.error().Text();
    service = std::move(*s);
    signin = std::make_unique<fake_connect::SignInService>(service->server());
    signin->Change([&](auto& c) {
      c.consumerKey = consumerKey;
      c.consumerSecret = consumerKey + "-secret";
      c.accessToken = "access-" + user;
      c.userName = user;
      c.activities = {json::Value{{"activityId", 1}, {"activityName", user + "'s run"}}};
    });
    now = types::Time::FromUnix(unix);
    const auto& ctx = service->context();
    ctx->clock = [this] { return now; };
    ctx->progress = [this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    };
  }

  // Signs in, then lists activities a few times; what went wrong is kept, not asserted, since
  // it runs on a thread of its own.
  void Run() {
    auto made = NewClient("", service->context());
    client = *made;
    if (auto st = client->Login(signin->Get().email, signin->Get().password); !st) {
      failures.push_back(st.error().Text());
      return;
    }
    for (int i = 0; i < 20; ++i) {
      auto list = client->GetActivities(5);
      if (!list) {
        failures.push_back(list.error().Text());
      } else if (list->size() != 1 || list->front().ActivityName != client->Username + "'s run") {
        failures.push_back("another side's activities");
      }
    }
  }
};

TEST(Contexts, TwoClientsWithTheirOwnContextsWorkSideBySide) {
  Side a, b;
  a.Start("11111111-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "ann", 1700000000);
  if (testing::Test::HasFatalFailure()) return;
  b.Start("22222222-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "bob", 1800000000);
  if (testing::Test::HasFatalFailure()) return;

  std::thread ta([&] { a.Run(); });
  std::thread tb([&] { b.Run(); });
  ta.join();
  tb.join();

  for (Side* s : {&a, &b}) {
    SCOPED_TRACE(s->signin->Get().userName);
    EXPECT_TRUE(s->failures.empty()) << s->failures.front();
    ASSERT_NE(s->client, nullptr);
    EXPECT_EQ(s->client->Username, s->signin->Get().userName);
    // The consumer of its own server signed every token call.
    EXPECT_TRUE(s->signin->Refusals().empty());
    // Its own clock: the token neither looked stale (no renewal) nor was dated by the other.
    ASSERT_NE(s->client->OAuth2Token, nullptr);
    EXPECT_EQ(s->client->OAuth2Token->CreatedAt, s->now);
    EXPECT_EQ(s->service->server().Requests("POST", kExchange).size(), 1u);
    ASSERT_FALSE(s->lines.empty());
    EXPECT_EQ(s->lines.front(), "Logging in to Garmin Connect (" + s->service->server().Domain() +
                                    ") using SSO flow...");
  }
}

}  // namespace
}  // namespace tether::client
