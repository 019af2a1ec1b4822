#include "tether/oauth/oauth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_connect/oauth1_verify.h"
#include "testing/fake_connect/signin_fixture.h"
#include "tether/oauth/oauth_consumer.h"
#include "tether/types/time.h"

namespace tether::oauth {
namespace {

using fake_connect::Answer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kPreauthorized = "/oauth-service/oauth/preauthorized";
constexpr const char* kExchange = "/oauth-service/oauth/exchange/user/2.0";

class TokenTest : public fake_connect::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (HasFatalFailure()) return;
    context()->clock = [] { return types::Time::FromUnix(1700000000); };
  }
  std::string domain() { return server().Domain(); }
  Result<types::OAuth1Token> GetOAuth1Token(std::string_view domain, std::string_view ticket) {
    return oauth::GetOAuth1Token(domain, ticket, nullptr, *context());
  }
  Result<types::OAuth2Token> ExchangeToken(const types::OAuth1Token& token) {
    return oauth::ExchangeToken(token, nullptr, *context());
  }
  types::OAuth1Token issuedToken() {
    const auto c = signin().Get();
    return types::OAuth1Token{c.oauthToken, c.oauthTokenSecret, c.mfaToken, domain()};
  }
};

TEST_F(TokenTest, OAuth1RequestIsSignedByTheConsumerAlone) {
  const auto c = signin().Get();
  auto token = GetOAuth1Token(domain(), c.ticket);
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(token->OAuthToken, c.oauthToken);
  EXPECT_EQ(token->OAuthTokenSecret, c.oauthTokenSecret);
  EXPECT_EQ(token->MFAToken, "");
  EXPECT_EQ(token->Domain, domain());
  EXPECT_TRUE(signin().Refusals().empty());

  auto seen = server().Requests("GET", kPreauthorized);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].HostName(), "connectapi.localhost");
  EXPECT_EQ(seen[0].raw_query, "ticket=" + c.ticket + "&login-url=https%3A%2F%2Fsso.localhost%3A" +
                                   std::to_string(server().Port()) +
                                   "%2Fsso%2Fembed&accepts-mfa-tokens=true");
  EXPECT_EQ(seen[0].Header("User-Agent"), "com.garmin.android.apps.connectmobile");
  EXPECT_THAT(seen[0].Header("Authorization"),
              StartsWith("OAuth oauth_consumer_key=\"" + c.consumerKey));
  EXPECT_THAT(seen[0].Header("Authorization"), ::testing::Not(HasSubstr("oauth_token")));
  EXPECT_TRUE(seen[0].body.empty());
}

TEST_F(TokenTest, TicketWithReservedCharactersIsEncodedAndSigned) {
  const std::string ticket = "ST-1 +/&=%~";
  signin().Change([&](auto& c) { c.ticket = ticket; });
  auto token = GetOAuth1Token(domain(), ticket);
  ASSERT_TRUE(token) << token.error().Text() << " "
                     << ::testing::PrintToString(signin().Refusals());
  auto seen = server().Requests("GET", kPreauthorized);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_THAT(seen[0].raw_query, StartsWith("ticket=ST-1%20%2B%2F%26%3D%25~&login-url="));
}

TEST_F(TokenTest, OAuth1AnswersAreReadOrRefused) {
  struct Case {
    const char* name;
    Answer answer;
    std::string want;  // error text; empty for success
  } cases[] = {
      {"semicolons", Answer::Text("oauth_token=t;oauth_token_secret=s;mfa_token=m"), ""},
      {"unauthorized HTML", Answer::HTML("<html><body><h1>Unauthorized</h1>\n</body></html>", 401),
       "OAuth1 request failed with status 401: the service answered with a web page instead of "
       "data (status 401): try again later"},
      {"created is not OK", Answer::Text("oauth_token=t&oauth_token_secret=s", 201),
       "OAuth1 request failed with status 201: oauth_token=t&oauth_token_secret=s"},
      {"no secret", Answer::Text("oauth_token=t"),
       "missing oauth_token or oauth_token_secret in response"},
      {"empty secret", Answer::Text("oauth_token=t&oauth_token_secret="),
       "missing oauth_token or oauth_token_secret in response"},
      {"malformed escape", Answer::Text("oauth_token=t&oauth_token_secret=s%zz"),
       "failed to parse OAuth1 response: invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().Handle("GET", kPreauthorized, c.answer);
    auto token = GetOAuth1Token(domain(), "ST-1");
    if (c.want.empty()) {
      ASSERT_TRUE(token) << token.error().Text();
      EXPECT_EQ(token->OAuthToken, "t");
      EXPECT_EQ(token->MFAToken, "m");
    } else {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error().Text(), c.want);
    }
  }
}

TEST_F(TokenTest, ServiceRefusesABadSignature) {
  ASSERT_TRUE(utils::LoadOAuthConsumer(*context()));  // the library now holds the published secret
  signin().Change([](auto& c) { c.consumerSecret = "rotated-secret"; });
  auto token = GetOAuth1Token(domain(), signin().Get().ticket);
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().Text(), StartsWith("OAuth1 request failed with status 401: "));
  EXPECT_EQ(signin().Refusals(), std::vector<std::string>{"preauthorized: invalid signature"});
}

TEST_F(TokenTest, TransportErrorsComeBackUnwrapped) {
  auto token = GetOAuth1Token("localhost:1", "ST-secret-ticket");
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().Text(), StartsWith("GET https://connectapi.localhost:1/"));
  EXPECT_THAT(token.error().Text(), ::testing::Not(HasSubstr("ST-secret-ticket")));
  auto exchanged = ExchangeToken({"t", "s", "", "localhost:1"});
  ASSERT_FALSE(exchanged);
  EXPECT_THAT(exchanged.error().Text(), StartsWith("POST https://connectapi.localhost:1/"));
}

TEST_F(TokenTest, ExchangeIsSignedWithTheTokenAndSendsAnEmptyForm) {
  auto token = ExchangeToken(issuedToken());
  ASSERT_TRUE(token) << token.error().Text() << ::testing::PrintToString(signin().Refusals());
  const auto c = signin().Get();
  EXPECT_EQ(token->AccessToken, c.accessToken);
  EXPECT_EQ(token->TokenType, "Bearer");
  EXPECT_EQ(token->RefreshToken, c.refreshToken);
  EXPECT_EQ(token->Scope, c.scope);
  EXPECT_EQ(token->ExpiresIn, 3600);
  EXPECT_TRUE(token->CreatedAt.IsZero());
  EXPECT_EQ(token->ExpiresAt.Unix(), 1700000000 + 3600);
  EXPECT_EQ(token->ExpiresAt.Offset(), types::Time::FromUnix(1700000000).Local().Offset());

  auto seen = server().Requests("POST", kExchange);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].Header("User-Agent"), "com.garmin.android.apps.connectmobile");
  EXPECT_THAT(seen[0].Header("Authorization"), HasSubstr("oauth_token=\"" + c.oauthToken + "\""));
  EXPECT_THAT(seen[0].Header("Authorization"), ::testing::Not(HasSubstr(c.oauthTokenSecret)));
}

TEST_F(TokenTest, MFATokenTravelsFromTheOAuth1AnswerIntoTheSignedExchangeBody) {
  signin().Change([](auto& c) { c.mfaToken = "mfa 7/3"; });
  const auto c = signin().Get();
  auto oauth1 = GetOAuth1Token(domain(), c.ticket);
  ASSERT_TRUE(oauth1) << oauth1.error().Text();
  EXPECT_EQ(oauth1->MFAToken, "mfa 7/3");
  auto oauth2 = ExchangeToken(*oauth1);
  ASSERT_TRUE(oauth2) << oauth2.error().Text() << ::testing::PrintToString(signin().Refusals());
  auto seen = server().Requests("POST", kExchange);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].body, "mfa_token=mfa+7%2F3");
}

TEST_F(TokenTest, ExchangeAnswersAreDecodedOrRefused) {
  struct Case {
    const char* name;
    Answer answer;
    std::string want;  // error text, or its start; empty for success
    bool zeroExpiry = true;
  } cases[] = {
      {"no expires_in", Answer::JSON(R"({"access_token":"a","token_type":"Bearer"})"), ""},
      {"zero expires_in", Answer::JSON(R"({"access_token":"a","expires_in":0})"), ""},
      {"negative expires_in", Answer::JSON(R"({"access_token":"a","expires_in":-5})"), ""},
      {"trailing bytes", Answer::JSON(R"({"access_token":"a","expires_in":60} {"x")"), "", false},
      {"quoted expires_in", Answer::JSON(R"({"access_token":"a","expires_in":"3600"})"),
       "failed to decode OAuth2 token: "},
      {"fractional expires_in", Answer::JSON(R"({"access_token":"a","expires_in":3600.5})"),
       "failed to decode OAuth2 token: "},
      {"not JSON", Answer::HTML("<html>oops</html>"), "failed to decode OAuth2 token: "},
      {"server error", Answer::Text("exchange broke", 500),
       "OAuth2 exchange failed with status 500: exchange broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().Handle("POST", kExchange, c.answer);
    auto token = ExchangeToken(issuedToken());
    if (c.want.empty()) {
      ASSERT_TRUE(token) << token.error().Text();
      EXPECT_EQ(token->AccessToken, "a");
      EXPECT_EQ(token->ExpiresAt.IsZero(), c.zeroExpiry);
    } else {
      ASSERT_FALSE(token);
      EXPECT_THAT(token.error().Text(), StartsWith(c.want));
      if (c.want.back() == ' ') {
        EXPECT_NE(token.error().Cause(), nullptr);
      }
    }
  }
}

TEST_F(TokenTest, HugeLifetimeIsCappedNotOverflowed) {
  server().Handle("POST", kExchange,
                  Answer::JSON(R"({"access_token":"a","expires_in":9223372036854775807})"));
  auto token = ExchangeToken(issuedToken());
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_GT(token->ExpiresAt.Unix(), 1700000000 + int64_t{9000000000});
}

}  // namespace
}  // namespace tether::oauth
