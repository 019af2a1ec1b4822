#include "tether/utils/url.h"

#include <gtest/gtest.h>

namespace tether::utils {
namespace {

TEST(ParseURL, PartsAsSigningNeedsThem) {
  struct Case {
    std::string in, base, query;
    bool hasQuery;
  } cases[] = {
      {"https://connectapi.example.com/oauth-service/oauth/preauthorized?ticket=ST-1&a=b",
       "https://connectapi.example.com/oauth-service/oauth/preauthorized", "ticket=ST-1&a=b", true},
      {"HTTPS://Example.COM:8443/a%20b/%7Ec", "https://Example.COM:8443/a b/~c", "", false},
      {"https://h:443", "https://h:443/", "", false},
      {"https://h/x/../y?", "https://h/x/../y", "", true},
      {"https://h/p#frag", "https://h/p", "", false},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Text();
    EXPECT_EQ(u->BaseURL(), c.base) << c.in;
    EXPECT_EQ(u->RawQuery, c.query) << c.in;
    EXPECT_EQ(u->HasQuery, c.hasQuery) << c.in;
  }
}

TEST(ParseURL, RefusesTextThatIsNoURL) {
  for (const char* in : {"", "no scheme", "https://", "https://h:99999/"}) {
    auto u = ParseURL(in);
    ASSERT_FALSE(u) << in;
    EXPECT_EQ(u.error().Text().rfind("invalid URL: ", 0), 0U) << u.error().Text();
  }
}

}  // namespace
}  // namespace tether::utils
