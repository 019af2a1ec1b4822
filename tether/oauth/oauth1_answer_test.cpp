#include "tether/oauth/oauth1_answer.h"

#include <gtest/gtest.h>

namespace tether::oauth {
namespace {

TEST(ReadOAuth1Answer, ReadsTokensWhateverTheSeparator) {
  struct Case {
    std::string body, token, secret, mfa;
  } cases[] = {
      {"oauth_token=t1&oauth_token_secret=s1", "t1", "s1", ""},
      {"oauth_token=t1;oauth_token_secret=s1", "t1", "s1", ""},
      {"oauth_token=t1;oauth_token_secret=s1&mfa_token=m+1", "t1", "s1", "m 1"},
      {"oauth_token=a%2Fb&oauth_token_secret=s&oauth_token=second", "a/b", "s", ""},
      {"&&oauth_token_secret=s;;oauth_token=t;", "t", "s", ""},
  };
  for (const auto& c : cases) {
    auto a = ReadOAuth1Answer(c.body);
    ASSERT_TRUE(a) << c.body << ": " << a.error().Text();
    EXPECT_EQ(a->OAuthToken, c.token) << c.body;
    EXPECT_EQ(a->OAuthTokenSecret, c.secret) << c.body;
    EXPECT_EQ(a->MFAToken, c.mfa) << c.body;
  }
}

TEST(ReadOAuth1Answer, MissingOrEmptyTokenFails) {
  for (const char* body : {"", "oauth_token=t",
                           "oauth_token=t&oauth_token_secret=", "oauth_token=&oauth_token_secret=s",
                           "oauth_token_secret", "<html>Unauthorized</html>"}) {
    auto a = ReadOAuth1Answer(body);
    ASSERT_FALSE(a) << body;
    EXPECT_EQ(a.error().Text(), "missing oauth_token or oauth_token_secret in response");
  }
}

TEST(ReadOAuth1Answer, MalformedEscapeAnywhereFailsWrapped) {
  for (const char* body :
       {"oauth_token=t&oauth_token_secret=s&x=%zz", "oauth_token=%zz&oauth_token_secret=s"}) {
    auto a = ReadOAuth1Answer(body);
    ASSERT_FALSE(a) << body;
    EXPECT_EQ(a.error().Text(), R"(failed to parse OAuth1 response: invalid URL escape "%zz")");
    ASSERT_NE(a.error().Cause(), nullptr);
    EXPECT_EQ(a.error().Cause()->Text(), R"(invalid URL escape "%zz")");
  }
}

}  // namespace
}  // namespace tether::oauth
