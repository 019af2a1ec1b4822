#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "testing/fake_connect/sample_data.h"
#include "testing/fake_connect/signin_fixture.h"
#include "testing/support/files.h"
#include "tether/client/client.h"

namespace tether::client {
namespace {

using fake_connect::Answer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kProfile = "/userprofile-service/socialProfile";
constexpr const char* kActivities = "/activitylist-service/activities/search/activities";

class ClientSignInTest : public fake_connect::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (HasFatalFailure()) return;
    auto c = NewClient(server().Domain(), context());
    ASSERT_TRUE(c);
    client_ = *c;
  }
  Status login(std::string_view password = {}) {
    const auto c = signin().Get();
    return client_->Login(c.email, password.empty() ? std::string_view(c.password) : password);
  }
  // A client that already holds the service's bearer value, as after a sign-in.
  void signedIn() { client_->AuthToken = signin().AuthToken(); }

  std::shared_ptr<Client> client_;
};

TEST_F(ClientSignInTest, LoginSetsTheBearerValueAndReadsTheUserName) {
  auto st = login();
  ASSERT_TRUE(st) << st.error().Text() << ::testing::PrintToString(signin().Refusals());
  const auto c = signin().Get();
  EXPECT_EQ(client_->AuthToken, "Bearer " + c.accessToken);
  EXPECT_EQ(client_->Username, c.userName);
  // The wellness paths take the display name, which is not the user name (an e-mail).
  EXPECT_EQ(client_->DisplayName, c.displayName);
  EXPECT_NE(client_->DisplayName, client_->Username);
  ASSERT_NE(client_->OAuth2Token, nullptr);
  EXPECT_EQ(client_->OAuth2Token->AccessToken, c.accessToken);
  // The OAuth1 token is what renews the session later.
  ASSERT_NE(client_->OAuth1Token, nullptr);
  EXPECT_EQ(client_->OAuth1Token->OAuthToken, c.oauthToken);
  EXPECT_EQ(client_->OAuth1Token->OAuthTokenSecret, c.oauthTokenSecret);
  EXPECT_FALSE(client_->OAuth2Token->CreatedAt.IsZero());

  auto profile = server().Requests("GET", kProfile);
  ASSERT_EQ(profile.size(), 1U);
  EXPECT_EQ(profile[0].Header("Authorization"), "Bearer " + c.accessToken);
  EXPECT_EQ(profile[0].Header("User-Agent"), "com.garmin.android.apps.connectmobile");
  EXPECT_EQ(profile[0].HostName(), "connectapi.localhost");
}

TEST_F(ClientSignInTest, SessionKeepsTheDisplayNameAndOlderFilesStillLoad) {
  ASSERT_TRUE(login());
  testsupport::TempDir dir;
  const std::string file = dir.path() + "/session.json";
  ASSERT_TRUE(client_->SaveSession(file));
  auto restored = *NewClient("", context());
  ASSERT_TRUE(restored->LoadSession(file));
  EXPECT_EQ(restored->DisplayName, signin().Get().displayName);

  // A file of before the display name was kept: it loads, and the name is empty.
  testsupport::WriteFile(dir.path() + "/old.json",
                         R"({"domain": "d", "username": "u@example.com", "auth_token": "B t"})");
  ASSERT_TRUE(restored->LoadSession(dir.path() + "/old.json"));
  EXPECT_EQ(restored->Username, "u@example.com");
  EXPECT_EQ(restored->DisplayName, "");
}

TEST_F(ClientSignInTest, TokenAndAPICallsShareOneConnection) {
  auto st = login();
  ASSERT_TRUE(st) << st.error().Text();
  std::set<int> apiConnections;
  size_t apiCalls = 0;
  for (const auto& r : server().Requests()) {
    if (r.HostName() != "connectapi.localhost") continue;
    ++apiCalls;
    apiConnections.insert(r.remote_port);
  }
  EXPECT_EQ(apiCalls, 3U);  // the two token calls and the profile
  EXPECT_EQ(apiConnections.size(), 1U);
}

TEST_F(ClientSignInTest, TokenTypeIsUsedAsSent) {
  signin().Change([](auto& c) { c.tokenType = "bearer"; });
  ASSERT_TRUE(login());
  EXPECT_EQ(client_->AuthToken, "bearer " + signin().Get().accessToken);
}

TEST_F(ClientSignInTest, SecondFactorIsAFailureWithoutCause) {
  signin().Change([](auto& c) { c.answerTitle = "MFA Challenge"; });
  auto st = login();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(errors::Kind::AuthenticationError));
  EXPECT_EQ(st.error().Text(),
            "authentication error: MFA required - this account asks for a second factor: run in a "
            "terminal, set TETHER_MFA_CODE, or use a browser ticket");
  EXPECT_EQ(st.error().SignInKind(), errors::SignIn::NeedsMFA);
  EXPECT_EQ(st.error().Cause(), nullptr);
  EXPECT_EQ(client_->AuthToken, "");
  EXPECT_EQ(client_->OAuth2Token, nullptr);
}

TEST_F(ClientSignInTest, SSOFailureIsWrappedOnce) {
  server().Handle("GET", "/sso/signin", Answer::HTML("<html>no form</html>"));
  auto st = login();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(errors::Kind::AuthenticationError));
  EXPECT_EQ(st.error().Message(), "SSO login failed");
  EXPECT_EQ(st.error().Text(), "authentication error: SSO login failed: failed to find CSRF token");
  EXPECT_EQ(client_->AuthToken, "");
}

TEST_F(ClientSignInTest, ProfileFailureKeepsTheNewTokenButNotAUserName) {
  client_->Username = "earlier";
  server().Handle("GET", kProfile, Answer::JSON(R"({"message":"down"})", 503));
  auto st = login();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "authentication error: Failed to get user profile after login: HTTP error (503): "
            "{\"message\":\"down\"}");
  EXPECT_EQ(client_->AuthToken, signin().AuthToken());
  EXPECT_NE(client_->OAuth2Token, nullptr);
  EXPECT_EQ(client_->Username, "earlier");
}

TEST_F(ClientSignInTest, ProfileWithoutUserNameLeavesItEmpty) {
  client_->Username = "earlier";
  server().Handle("GET", kProfile, Answer::JSON(R"({"displayName":"x"})"));
  ASSERT_TRUE(login());
  EXPECT_EQ(client_->Username, "");
}

TEST_F(ClientSignInTest, ProfileAnswers) {
  signedIn();
  struct Case {
    const char* name;
    Answer answer;
    errors::Kind kind;
    std::string text;
  } cases[] = {
      {"created", Answer::JSON(R"({"userName":"x"})", 201), errors::Kind::APIError,
       "HTTP error (201): {\"userName\":\"x\"}"},
      {"no content", Answer::Status(204), errors::Kind::APIError, "HTTP error (204): "},
      {"a web page", Answer::HTML("<html/>"), errors::Kind::APIError,
       "the service answered with a web page instead of data (status 200): try again later"},
      {"not JSON", Answer::Text("busy"), errors::Kind::IOError,
       "I/O error: Failed to parse profile: "},
      {"zoned level date", Answer::JSON(R"({"levelUpdateDate":"2024-01-02T03:04:05Z"})"),
       errors::Kind::IOError, "I/O error: Failed to parse profile: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().Handle("GET", kProfile, c.answer);
    auto p = client_->GetUserProfile();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind(), c.kind);
    EXPECT_THAT(p.error().Text(), StartsWith(c.text));
  }
  server().Handle("GET", kProfile,
                  Answer::JSON(R"({"userName":"u","levelUpdateDate":"2024-01-02T03:04:05.0"})"));
  auto p = client_->GetUserProfile();
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->UserName, "u");
}

TEST_F(ClientSignInTest, ActivityLimitDefaultsToTenAndStartsAtZero) {
  signedIn();
  struct Case {
    int64_t limit;
    int64_t start;
    std::string query;
  } cases[] = {{0, 0, "limit=10&start=0"},
               {-3, 0, "limit=10&start=0"},
               {5, 0, "limit=5&start=0"},
               {100, 300, "limit=100&start=300"},
               {100, -1, "limit=100&start=0"}};
  for (const auto& c : cases) {
    server().ClearRequests();
    ASSERT_TRUE(client_->GetActivities(c.limit, c.start));
    auto seen = server().Requests("GET", kActivities);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].raw_query, c.query) << c.limit << " " << c.start;
    EXPECT_EQ(seen[0].Header("Authorization"), signin().AuthToken());
    EXPECT_EQ(seen[0].Header("User-Agent"), "com.garmin.android.apps.connectmobile");
  }
}

TEST_F(ClientSignInTest, ActivitiesComeBackInTheServiceOrder) {
  fake_connect::SampleOptions opt;
  ASSERT_TRUE(types::Time::FromCivil(2024, 3, 5, 0, 0, 0, 0, 0, opt.anchor));
  opt.days = 30;
  const auto sample = fake_connect::SampleActivities(opt);
  ASSERT_GE(sample.size(), 5U);
  signin().Change([&](auto& c) { c.activities = sample; });
  signedIn();
  auto list = client_->GetActivities(5);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 5U);
  for (size_t i = 0; i < list->size(); ++i) {
    EXPECT_EQ((*list)[i].ActivityID, sample[i]["activityId"].get<int64_t>());
    EXPECT_FALSE((*list)[i].StartTimeGMT.IsZero());
  }
}

TEST_F(ClientSignInTest, ActivityListAnswers) {
  signedIn();
  struct Case {
    const char* name;
    Answer answer;
    bool ok;
    std::string text;  // start of the error text
  } cases[] = {
      {"null", Answer::JSON("null"), true, ""},
      {"empty", Answer::JSON("[]"), true, ""},
      {"number start time fails the whole list",
       Answer::JSON(R"([{"activityId":1,"startTimeGMT":"2024-03-05 07:15:00"},)"
                    R"({"activityId":2,"startTimeGMT":1709622900000}])"),
       false, "I/O error: Failed to parse activities: "},
      {"object instead of list", Answer::JSON(R"({"activityId":1})"), false,
       "I/O error: Failed to parse activities: "},
      {"no content", Answer::Status(204), false, "HTTP error (204): "},
      {"unauthorized", Answer::JSON(R"({"message":"expired"})", 401), false,
       "HTTP error (401): {\"message\":\"expired\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().Handle("GET", kActivities, c.answer);
    auto list = client_->GetActivities(3);
    ASSERT_EQ(list.has_value(), c.ok) << (list ? "" : list.error().Text());
    if (c.ok) {
      EXPECT_TRUE(list->empty());
    } else {
      EXPECT_THAT(list.error().Text(), StartsWith(c.text));
    }
  }
}

TEST_F(ClientSignInTest, ListingSkipsOnlyTheEntriesItCannotRead) {
  signedIn();
  struct Case {
    const char* name;
    std::string body;
    std::vector<int64_t> ids;        // the entries read
    std::vector<size_t> unreadable;  // the places of those skipped
    size_t listed;
  } cases[] = {
      {"a text as ID, a number beyond any double, a number as start time",
       R"([{"activityId":1},{"activityId":"12ab"},{"activityId":3,"distance":1e400},)"
       R"({"activityId":4,"startTimeGMT":1709622900000}, {"activityId":5} ])",
       {1, 5},
       {1, 2, 3},
       5},
      {"null entries", R"([null,{"activityId":null,"startTimeGMT":null}])", {0, 0}, {}, 2},
      {"not objects", R"([[1],"x",7])", {}, {0, 1, 2}, 3},
      {"null list", "null", {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().Handle("GET", kActivities, Answer::JSON(c.body));
    auto got = client_->ListActivities(3);
    ASSERT_TRUE(got) << got.error().Text();
    std::vector<int64_t> ids;
    for (const auto& a : got->activities) ids.push_back(a.ActivityID);
    EXPECT_EQ(ids, c.ids);
    std::vector<size_t> skipped;
    for (const auto& u : got->unreadable) skipped.push_back(u.index);
    EXPECT_EQ(skipped, c.unreadable);
    EXPECT_EQ(got->listed, c.listed);
    // The all-or-nothing list fails on the same answer.
    EXPECT_EQ(client_->GetActivities(3).has_value(), c.unreadable.empty());
  }
  for (const char* broken : {R"([{"activityId":1},)", R"({"activityId":1})", "[1 2]", "<html>"}) {
    SCOPED_TRACE(broken);
    server().Handle("GET", kActivities, Answer::JSON(broken));
    auto got = client_->ListActivities(3);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().Text(), StartsWith("I/O error: Failed to parse activities: "));
  }
}

TEST_F(ClientSignInTest, SendFailuresAreAPIErrorsWithCause) {
  auto c = NewClient("localhost:1", context());
  ASSERT_TRUE(c);
  auto p = (*c)->GetUserProfile();
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is(errors::Kind::APIError));
  EXPECT_EQ(p.error().Message(), "Failed to get user profile");
  EXPECT_THAT(p.error().Text(),
              StartsWith("HTTP error (0): : GET https://connectapi.localhost:1/"));
  auto a = (*c)->GetActivities(1);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Message(), "Failed to get activities");
  ASSERT_NE(a.error().Cause(), nullptr);
}

// What the service answers, as the error a user reads: a sentence, never the page itself.
TEST_F(ClientSignInTest, EachServiceAnswerReadsAsASentenceNeverAsAPage) {
  context()->sleep = [](std::chrono::milliseconds) {};  // a busy answer is asked for again
  const std::string page =
      "<!DOCTYPE html>\n<html><head><title>Down for maintenance</title></head></html>";
  const std::string webPage503 =
      "the service answered with a web page instead of data (status 503): try again later";
  const std::string ticketRefused =
      "authentication error: the service refused the ticket (already used or expired): get a "
      "new one";
  auto activities = [this]() -> Status {
    signedIn();
    auto got = client_->GetActivities(1);
    if (!got) return Fail(got.error());
    return {};
  };
  struct Case {
    const char* name;
    std::function<void()> answer;
    std::function<Status()> call;
    std::string want;
  } cases[] = {
      {"a maintenance page", [&] { server().Handle("GET", kActivities, Answer::HTML(page, 503)); },
       activities, webPage503},
      {"a page where data was due",
       [&] { server().Handle("GET", kActivities, Answer::HTML(page, 200)); }, activities,
       "the service answered with a web page instead of data (status 200): try again later"},
      {"an error in JSON, as sent",
       [&] { server().Handle("GET", kActivities, Answer::JSON(R"({"message":"x"})", 500)); },
       activities, R"(HTTP error (500): {"message":"x"})"},
      {"a ticket used already", [] {},
       [&] {
         const std::string ticket = signin().MintTicket();
         EXPECT_TRUE(client_->LoginWithTicket(ticket));
         return client_->LoginWithTicket(ticket);
       },
       ticketRefused},
      {"a ticket the service never gave", [] {},
       [&] { return client_->LoginWithTicket("ST-0000000-nothing-cas"); }, ticketRefused},
      {"a page from the token exchange",
       [&] {
         server().Handle("POST", "/oauth-service/oauth/exchange/user/2.0", Answer::HTML(page, 503));
       },
       [&] { return login(); },
       "authentication error: SSO login failed: failed to exchange for OAuth2 token: OAuth2 "
       "exchange failed with status 503: " +
           webPage503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.answer();
    auto st = c.call();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.want);
    EXPECT_EQ(st.error().Text().find('<'), std::string::npos);
  }
}

}  // namespace
}  // namespace tether::client
