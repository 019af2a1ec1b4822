#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

#include "testing/fake_connect/signin_fixture.h"
#include "tether/sso/sso.h"

namespace tether::sso {
namespace {

using fake_connect::Answer;
using fake_connect::RecordedRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class SSOLoginTest : public fake_connect::SignInTest {
 protected:
  Result<LoginOutcome> login(std::string_view password = {}) {
    const auto c = signin().Get();
    Client sso{server().Domain(), nullptr, nullptr, nullptr, context()};
    return sso.Login(c.email, password.empty() ? std::string_view(c.password) : password);
  }
  std::string ssoHost() { return "sso.localhost:" + std::to_string(server().Port()); }
  // The form encoding of a URL made of letters, digits, ".", ":" and "/" only.
  static std::string enc(const std::string& url) {
    std::string out;
    for (char ch : url) out += ch == ':' ? "%3A" : ch == '/' ? "%2F" : std::string(1, ch);
    return out;
  }
  std::string signinURL() {
    const std::string embed = enc("https://" + ssoHost() + "/sso/embed");
    return "https://" + ssoHost() + "/sso/signin?embedWidget=true&gauthHost=" + embed +
           "&id=gauth-widget&redirectAfterAccountCreationUrl=" + embed +
           "&redirectAfterAccountLoginUrl=" + embed + "&service=" + embed + "&source=" + embed;
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : server().Requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
};

TEST_F(SSOLoginTest, FullSignInReturnsTheOAuth2Token) {
  auto outcome = login();
  ASSERT_TRUE(outcome) << outcome.error().Text() << ::testing::PrintToString(signin().Refusals());
  ASSERT_TRUE(std::holds_alternative<Tokens>(*outcome));
  const auto& token = std::get<Tokens>(*outcome).OAuth2;
  EXPECT_EQ(token.AccessToken, signin().Get().accessToken);
  EXPECT_EQ(token.TokenType, "Bearer");

  EXPECT_THAT(
      lines(),
      ElementsAre("Logging in to Garmin Connect (" + server().Domain() + ") using SSO flow...",
                  "Initializing SSO session...", "Getting signin page...", "Found CSRF token: ...",
                  "Submitting login credentials...", "Login response title: Success",
                  "Extracting OAuth ticket...", "Found ticket: ...", "Got OAuth1 token",
                  "Got OAuth2 token: Bearer"));
  EXPECT_THAT(paths(),
              ElementsAre("GET /sso/embed", "GET /sso/signin", "POST /sso/signin",
                          "GET /oauth_consumer.json", "GET /oauth-service/oauth/preauthorized",
                          "POST /oauth-service/oauth/exchange/user/2.0"));
}

TEST_F(SSOLoginTest, PageRequestsCarryTheirQueriesFormAndHeaders) {
  // A cookie set by the first answer must not come back: the sign-in client keeps none.
  Answer embed = Answer::HTML("<html>embed</html>");
  embed.headers = {{"Set-Cookie", "SESSION=abc; Path=/"}};
  server().Handle("GET", "/sso/embed", embed);
  ASSERT_TRUE(login());
  auto seen = server().Requests();
  ASSERT_GE(seen.size(), 3U);
  const RecordedRequest &embedReq = seen[0], &pageReq = seen[1], &postReq = seen[2];
  const std::string embedURL = "https://" + ssoHost() + "/sso/embed?embedWidget=true&gauthHost=" +
                               enc("https://" + ssoHost() + "/sso") + "&id=gauth-widget";
  EXPECT_EQ("https://" + embedReq.host + embedReq.target, embedURL);
  EXPECT_EQ("https://" + pageReq.host + pageReq.target, signinURL());
  EXPECT_EQ("https://" + postReq.host + postReq.target, signinURL());

  EXPECT_EQ(postReq.body,
            "_csrf=csrf-6d1f0c7e-2b9a&embed=true&password=correct+horse+battery+staple"
            "&username=runner%40example.com");
  for (const auto* r : {&embedReq, &pageReq, &postReq}) {
    EXPECT_EQ(r->Header("User-Agent"),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36");
    EXPECT_FALSE(r->HasHeader("Cookie"));
  }
  EXPECT_FALSE(embedReq.HasHeader("Referer"));
  // The server hands header values over percent-decoded.
  EXPECT_EQ(pageReq.Header("Referer"), fake_connect::FormDecode(embedURL));
  EXPECT_EQ(postReq.Header("Referer"), fake_connect::FormDecode(signinURL()));
  EXPECT_EQ(postReq.Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(SSOLoginTest, NoSecretReachesTheProgressOutput) {
  ASSERT_TRUE(login());
  const auto c = signin().Get();
  for (const std::string& secret : {c.password, c.csrf, c.ticket, c.oauthToken, c.oauthTokenSecret,
                                    c.accessToken, c.refreshToken, c.consumerSecret, c.email}) {
    EXPECT_THAT(output(), Not(HasSubstr(secret))) << secret;
  }
}

TEST_F(SSOLoginTest, MFATitleReturnsTheContextAndExchangesNothing) {
  signin().Change([](auto& c) { c.answerTitle = "Enter MFA code for login"; });
  auto outcome = login();
  ASSERT_TRUE(outcome) << outcome.error().Text();
  ASSERT_TRUE(std::holds_alternative<MFAContext>(*outcome));
  const auto& mfa = std::get<MFAContext>(*outcome);
  EXPECT_EQ(mfa.SigninURL, signinURL());
  EXPECT_EQ(mfa.CSRFToken, signin().Get().csrf);
  EXPECT_EQ(mfa.Ticket, signin().Get().ticket);
  EXPECT_EQ(lines().back(), "MFA required - returning context for ResumeLogin");
  EXPECT_TRUE(server().Requests("GET", "/oauth-service/oauth/preauthorized").empty());

  signin().Change([](auto& c) { c.ticketOnAnswer = false; });
  outcome = login();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<MFAContext>(*outcome).Ticket, "");
}

TEST_F(SSOLoginTest, OnlyTheExactTitleSuccessSucceeds) {
  for (const std::string title : {"success", "SUCCESS", "Success!", " Success", "Success ",
                                  "GARMIN Authentication Application", "mfa required"}) {
    SCOPED_TRACE(title);
    signin().Change([&](auto& c) { c.answerTitle = title; });
    auto outcome = login();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().Text(), "login failed, unexpected title: " + title);
  }
}

TEST_F(SSOLoginTest, ContentFailures) {
  struct Case {
    const char* name;
    std::string method, path;
    Answer answer;
    std::string want;
  } cases[] = {
      {"no CSRF field", "GET", "/sso/signin",
       Answer::HTML("<html><form><input name=\"username\"/></form></html>"),
       "failed to find CSRF token"},
      {"upper-case title tags", "POST", "/sso/signin",
       Answer::HTML("<HTML><HEAD><TITLE>Success</TITLE></HEAD>embed?ticket=ST-1\"</HTML>"),
       "login failed, unexpected title: "},
      {"no title at all", "POST", "/sso/signin", Answer::HTML("<html>embed?ticket=ST-1\"</html>"),
       "login failed, unexpected title: "},
      {"success without a ticket", "POST", "/sso/signin",
       Answer::HTML("<html><title>Success</title></html>"), "failed to find OAuth ticket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_connect::SignInService fresh(server());  // puts back the routes a case replaced
    server().Handle(c.method, c.path, c.answer);
    server().ClearRequests();
    auto outcome = login();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().Text(), c.want);
    EXPECT_TRUE(server().Requests("GET", "/oauth-service/oauth/preauthorized").empty());
    // Without a CSRF token the credentials are not sent at all.
    EXPECT_EQ(server().Requests("POST", "/sso/signin").empty(),
              c.want == "failed to find CSRF token");
  }
}

TEST_F(SSOLoginTest, WrongPasswordEndsAtTheSignInPageTitleAndPrintsNoPage) {
  auto outcome = login("not the password");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().Text(),
            "the service did not accept the e-mail and password (page title: GARMIN "
            "Authentication Application)");
  EXPECT_THAT(output(), Not(HasSubstr("Unexpected login response body")));
  EXPECT_THAT(output(), Not(HasSubstr(signin().Get().csrf)));
  EXPECT_THAT(output(), Not(HasSubstr("not the password")));
}

TEST_F(SSOLoginTest, EmbedAnswerDoesNotMatter) {
  server().Handle("GET", "/sso/embed", Answer::Text("404 page not found", 404));
  EXPECT_TRUE(login());
}

TEST_F(SSOLoginTest, TokenFailuresAreWrapped) {
  server().Handle("GET", "/oauth-service/oauth/preauthorized",
                  Answer::HTML("<html>Unauthorized</html>", 401));
  auto outcome = login();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().Text(),
            "failed to get OAuth1 token: OAuth1 request failed with status 401: the service "
            "answered with a web page instead of data (status 401): try again later");
  ASSERT_NE(outcome.error().Cause(), nullptr);

  fake_connect::SignInService fresh(server());
  server().Handle("POST", "/oauth-service/oauth/exchange/user/2.0", Answer::Text("nope", 403));
  outcome = login();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().Text(),
            "failed to exchange for OAuth2 token: OAuth2 exchange failed with status 403: nope");
}

TEST_F(SSOLoginTest, SendFailureNamesTheStep) {
  Client sso{"localhost:1", nullptr, nullptr, nullptr, context()};
  auto outcome = sso.Login("a@b.c", "pw");
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error().Text(),
              StartsWith("failed to initialize SSO: GET https://sso.localhost:1/sso/embed"));
  EXPECT_THAT(outcome.error().Text(), Not(HasSubstr("gauth-widget")));
}

}  // namespace
}  // namespace tether::sso
