// The sign-in flow's newer outcomes: a second factor, a refused password, a rate limit, a
// sign-in page that is an error, and tickets given by hand.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "testing/fake_connect/signin_fixture.h"
#include "tether/sso/sso.h"
#include "tether/sso/ticket.h"

namespace tether::sso {
namespace {

using fake_connect::Answer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kVerify = "/sso/verifyMFA/loginEnterMfaCode";

class SecondFactorTest : public fake_connect::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (HasFatalFailure()) return;
    signin().Change([](auto& c) { c.mfaCode = "424242"; });
  }
  Result<LoginOutcome> login(std::function<Result<std::string>()> code) {
    Client sso{server().Domain(), nullptr, nullptr, std::move(code), context()};
    return sso.Login(signin().Get().email, signin().Get().password);
  }
};

TEST_F(SecondFactorTest, CodeIsPostedAndTheSignInContinues) {
  int asked = 0;
  auto outcome = login([&]() -> Result<std::string> {
    ++asked;
    return std::string("424242");
  });
  ASSERT_TRUE(outcome) << outcome.error().Text();
  ASSERT_TRUE(std::holds_alternative<Tokens>(*outcome));
  EXPECT_EQ(std::get<Tokens>(*outcome).OAuth1.OAuthToken, signin().Get().oauthToken);
  EXPECT_EQ(asked, 1);

  auto posts = server().Requests("POST", kVerify);
  ASSERT_EQ(posts.size(), 1u);
  const auto signinPost = server().Requests("POST", "/sso/signin").at(0);
  // The same query as the sign-in post, the sign-in page as the referrer, the page's token.
  EXPECT_EQ(posts[0].query, signinPost.query);
  EXPECT_EQ(posts[0].Header("Referer"), signinPost.Header("Referer"));
  EXPECT_EQ(posts[0].body, "_csrf=" + signin().Get().mfaCSRF +
                               "&embed=true&fromPage=setupEnterMfaCode&mfa-code=424242");
  EXPECT_THAT(output(), Not(HasSubstr("424242")));
}

TEST_F(SecondFactorTest, WrongCodeIsAClearErrorAndNotRepeated) {
  auto outcome = login([]() -> Result<std::string> { return std::string("000000"); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().Text(), "the service did not accept the second-factor code");
  EXPECT_EQ(outcome.error().SignInKind(), errors::SignIn::MFARefused);
  EXPECT_EQ(server().Requests("POST", kVerify).size(), 1u);
  EXPECT_TRUE(server().Requests("GET", "/oauth-service/oauth/preauthorized").empty());
}

TEST_F(SecondFactorTest, ARefusedCodeIsAskedForAgainUpToThreeTimes) {
  struct Case {
    std::vector<std::string> typed;  // what the user gives, one per ask
    bool signedIn;
    size_t asked;
  } cases[] = {
      {{"111111", "424242"}, true, 2},
      {{"111111", "222222", "424242"}, true, 3},
      {{"111111", "222222", "333333", "424242"}, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.size());
    server().ClearRequests();
    size_t asked = 0;
    auto outcome = login([&]() -> Result<std::string> { return c.typed.at(asked++); });
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(server().Requests("POST", kVerify).size(), c.asked);
    if (c.signedIn) {
      ASSERT_TRUE(outcome) << outcome.error().Text();
      EXPECT_TRUE(std::holds_alternative<Tokens>(*outcome));
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().SignInKind(), errors::SignIn::MFARefused);
    }
  }
  EXPECT_THAT(output(), HasSubstr("The code was not accepted; 2 more tries"));
}

TEST_F(SecondFactorTest, WithoutACodeTheFlowStopsAtTheContext) {
  auto outcome = login(nullptr);
  ASSERT_TRUE(outcome) << outcome.error().Text();
  EXPECT_TRUE(std::holds_alternative<MFAContext>(*outcome));
  EXPECT_TRUE(server().Requests("POST", kVerify).empty());
}

TEST_F(SecondFactorTest, PageWithoutTokenOrFailingCodeSourceSendsNoCode) {
  auto failing =
      login([]() -> Result<std::string> { return Fail("no second-factor code was entered"); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().Text(),
            "failed to get the second-factor code: no second-factor code was entered");
  server().Handle("POST", "/sso/signin",
                  Answer::HTML("<title>GARMIN Authentication Application</title>"
                               "<form action=\"/sso/verifyMFA/loginEnterMfaCode\">"
                               "<input name=\"mfa-code\"/></form>"));
  auto noToken = login([]() -> Result<std::string> { return std::string("424242"); });
  ASSERT_FALSE(noToken);
  EXPECT_EQ(noToken.error().Text(), "failed to find CSRF token on the second-factor page");
  EXPECT_TRUE(server().Requests("POST", kVerify).empty());
}

class SignInPageTest : public fake_connect::SignInTest {
 protected:
  Result<LoginOutcome> login() {
    Client sso{server().Domain(), nullptr, nullptr, nullptr, context()};
    return sso.Login(signin().Get().email, signin().Get().password);
  }
};

TEST_F(SignInPageTest, ErrorAnswersSayTheirStatus) {
  struct Case {
    Answer answer;
    std::string text;
    errors::SignIn kind;
  } cases[] = {
      {Answer::JSON("{}", 500), "failed to find CSRF token: the sign-in page answered HTTP 500",
       errors::SignIn::None},
      {Answer::Text("gone", 404), "failed to find CSRF token: the sign-in page answered HTTP 404",
       errors::SignIn::None},
      {Answer::HTML("<title>Too Many Requests</title>", 429),
       "Garmin Connect is rate limiting sign-in (HTTP 429)", errors::SignIn::RateLimited},
      {Answer::HTML("<title>Access denied | Error 1015</title>", 403),
       "Garmin Connect is rate limiting sign-in (HTTP 403)", errors::SignIn::RateLimited},
      // A plain 403 is not a rate limit.
      {Answer::HTML("<title>Forbidden</title>", 403),
       "failed to find CSRF token: the sign-in page answered HTTP 403", errors::SignIn::None},
      {Answer::HTML("<title>ok</title>", 200), "failed to find CSRF token", errors::SignIn::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    server().Handle("GET", "/sso/signin", c.answer);
    auto outcome = login();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().Text(), c.text);
    EXPECT_EQ(outcome.error().SignInKind(), c.kind);
  }
}

TEST_F(SignInPageTest, RateLimitCarriesTheAskedWait) {
  Answer a = Answer::HTML("<title>Too Many Requests</title>", 429);
  a.headers.emplace_back("Retry-After", "7200");
  server().Handle("GET", "/sso/embed", a);
  auto outcome = login();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().RetryAfter(), 7200);
  EXPECT_TRUE(server().Requests("GET", "/sso/signin").empty());
}

TEST(TicketFrom, RawAddressOrTextWithOne) {
  struct Case {
    std::string text;
    std::string ticket;  // empty: refused
  } cases[] = {
      {"ST-0481516-x7PqZ-cas", "ST-0481516-x7PqZ-cas"},
      {"  ST-1-a-cas\n", "ST-1-a-cas"},
      {"https://sso.example.com/sso/embed?ticket=ST-99-abc-cas", "ST-99-abc-cas"},
      {"https://sso.example.com/sso/embed?x=1&ticket=ST-99-abc-cas&y=2#f", "ST-99-abc-cas"},
      {"var response_url = \"https:\\/\\/sso\\/embed?ticket=ST-7-q-cas\";", "ST-7-q-cas"},
      {"", ""},
      {"ticket=", ""},
      {"ST-", ""},
      {"https://sso.example.com/sso/embed?ticket=TGT-1", ""},
      {"no ticket here", ""},
      {"ST-" + std::string(100 << 10, 'a'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto t = TicketFrom(c.text);
    if (c.ticket.empty()) {
      ASSERT_FALSE(t);
      EXPECT_THAT(t.error().Text(), HasSubstr("no ticket found"));
      EXPECT_LT(t.error().Text().size(), 200u);  // never the text itself
    } else {
      ASSERT_TRUE(t) << t.error().Text();
      EXPECT_EQ(*t, c.ticket);
    }
  }
}

}  // namespace
}  // namespace tether::sso
