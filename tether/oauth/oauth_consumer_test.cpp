#include "tether/oauth/oauth_consumer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "testing/fake_connect/fixture.h"
#include "tether/client/http.h"

namespace tether::utils {
namespace {

using fake_connect::Answer;
using namespace std::chrono_literals;

class ConsumerTest : public fake_connect::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    context()->settings.fallbackConsumerKey = "11111111-2222-3333-4444-555555555555";
    context()->settings.fallbackConsumerSecret = "66666666-7777-8888-9999-000000000000";
  }
  size_t fetches() { return server().Requests("GET", "/oauth_consumer.json").size(); }
  Result<std::shared_ptr<const types::OAuthConsumer>> LoadOAuthConsumer() {
    return utils::LoadOAuthConsumer(*context());
  }
  // What a new program would see: nothing cached.
  void FreshCache() { context()->consumers = std::make_shared<ConsumerCache>(); }
};

TEST_F(ConsumerTest, DocumentIsFetchedOnceAndExtraMembersIgnored) {
  server().Handle(
      "GET", "/oauth_consumer.json",
      Answer::JSON(R"({"consumer_key":"k1","consumer_secret":"s1","extra":[1]} trailing)"));
  auto first = LoadOAuthConsumer();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->ConsumerKey, "k1");
  EXPECT_EQ((*first)->ConsumerSecret, "s1");
  server().Handle("GET", "/oauth_consumer.json",
                  Answer::JSON(R"({"consumer_key":"k2","consumer_secret":"s2"})"));
  auto second = LoadOAuthConsumer();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get(), first->get());
  EXPECT_EQ(fetches(), 1U);
  const auto req = server().Requests("GET", "/oauth_consumer.json").front();
  EXPECT_FALSE(req.HasHeader("Authorization"));
  EXPECT_FALSE(req.HasHeader("Cookie"));
}

TEST_F(ConsumerTest, MissingMemberIsKeptEmpty) {
  server().Handle("GET", "/oauth_consumer.json", Answer::JSON(R"({"consumer_key":"only"})"));
  auto c = LoadOAuthConsumer();
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->ConsumerKey, "only");
  EXPECT_EQ((*c)->ConsumerSecret, "");
}

TEST_F(ConsumerTest, AnyFailureGivesTheFallbackWhichStaysCached) {
  struct Case {
    const char* name;
    Answer answer;
  } cases[] = {
      {"not found", Answer::Text("404 page not found", 404)},
      {"server error with a document", Answer::JSON(R"({"consumer_key":"k"})", 500)},
      {"not JSON", Answer::HTML("<html>maintenance</html>")},
      {"empty body", Answer::JSON("")},
      {"wrong member type", Answer::JSON(R"({"consumer_key":7})")},
      {"not an object", Answer::JSON(R"(["k","s"])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCache();
    server().ClearRequests();
    server().Handle("GET", "/oauth_consumer.json", c.answer);
    auto got = LoadOAuthConsumer();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->ConsumerKey, "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ((*got)->ConsumerSecret, "66666666-7777-8888-9999-000000000000");
    // Reachable now, but the fallback is what this process keeps.
    server().Handle("GET", "/oauth_consumer.json",
                    Answer::JSON(R"({"consumer_key":"k","consumer_secret":"s"})"));
    auto again = LoadOAuthConsumer();
    EXPECT_EQ(again->get(), got->get());
    EXPECT_EQ(fetches(), 1U);
  }
}

TEST_F(ConsumerTest, UnreachableOrSilentHostGivesTheFallback) {
  const std::string published = context()->settings.consumerURL;
  context()->settings.consumerURL = "https://localhost:1/oauth_consumer.json";
  auto refused = LoadOAuthConsumer();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)->ConsumerKey, "11111111-2222-3333-4444-555555555555");

  // A host that never finishes its answer is cut off by the client's time limit.
  FreshCache();
  context()->settings.consumerURL = published;
  auto made = context()->transport;
  context()->transport = [made](client::HTTPOptions options) {
    EXPECT_EQ(options.timeout, client::kDefaultTimeout);
    options.timeout = 300ms;
    return made(std::move(options));
  };
  Answer endless = Answer::JSON("");
  endless.never_ends = true;
  server().Handle("GET", "/oauth_consumer.json", endless);
  auto silent = LoadOAuthConsumer();
  ASSERT_TRUE(silent);
  EXPECT_EQ((*silent)->ConsumerSecret, "66666666-7777-8888-9999-000000000000");
}

TEST_F(ConsumerTest, SignInsStartingTogetherShareOneFetch) {
  Answer slow = Answer::JSON(R"({"consumer_key":"k","consumer_secret":"s"})");
  slow.delay = 100ms;
  server().Handle("GET", "/oauth_consumer.json", slow);
  std::vector<const types::OAuthConsumer*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([this, &seen, i] { seen[i] = LoadOAuthConsumer()->get(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->ConsumerKey, "k");
  EXPECT_EQ(fetches(), 1U);
}

TEST_F(ConsumerTest, WithoutTheDocumentOrAPairOfTheUsersItSaysWhatToSet) {
  const Settings defaults = Settings::FromEnvironment(MapEnvironment({}));
  ASSERT_FALSE(defaults.HasFallbackConsumer());
  context()->settings.fallbackConsumerKey = defaults.fallbackConsumerKey;
  context()->settings.fallbackConsumerSecret = defaults.fallbackConsumerSecret;
  const std::string url = context()->settings.consumerURL;
  const std::string set = "; set TETHER_CONSUMER_KEY and TETHER_CONSUMER_SECRET";
  struct Case {
    const char* name;
    Answer answer;
    std::string why;  // between the address and the advice
  } cases[] = {
      {"not found", Answer::Text("404 page not found", 404), "404"},
      {"not JSON", Answer::HTML("<html>maintenance</html>"), "invalid JSON: "},
      {"wrong member type", Answer::JSON(R"({"consumer_key":7})"), "json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCache();
    server().Handle("GET", "/oauth_consumer.json", c.answer);
    auto got = LoadOAuthConsumer();
    ASSERT_FALSE(got);
    const std::string text = got.error().Text();
    EXPECT_EQ(text.rfind("could not read the consumer key document at " + url + ": " + c.why, 0),
              0u)
        << text;
    EXPECT_TRUE(text.ends_with(set)) << text;
  }
  // A failure is not kept: the document is asked for again, and then used.
  server().Handle("GET", "/oauth_consumer.json",
                  Answer::JSON(R"({"consumer_key":"k","consumer_secret":"s"})"));
  auto later = LoadOAuthConsumer();
  ASSERT_TRUE(later) << later.error().Text();
  EXPECT_EQ((*later)->ConsumerKey, "k");
}

}  // namespace
}  // namespace tether::utils
