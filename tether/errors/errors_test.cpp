#include "tether/errors/errors.h"

#include <gtest/gtest.h>

namespace tether::errors {
namespace {

TEST(ErrorText, KindsWithAndWithoutCause) {
  const Error cause = Error::New("dial tcp: refused");
  struct Case {
    Error err;
    std::string want;
  } cases[] = {
      {Error::Tether("boom"), "tether error: boom"},
      {Error::Tether("boom", cause), "tether error: boom: dial tcp: refused"},
      {Error::API("API error", 404, "Not Found"), "HTTP error (404): Not Found"},
      {Error::API("API request failed", 0, "", cause), "HTTP error (0): : dial tcp: refused"},
      {Error::TetherHTTP("x", 500, "oops"), "HTTP error (500): oops"},
      {Error::Authentication("SSO login failed", cause),
       "authentication error: SSO login failed: dial tcp: refused"},
      {Error::Authentication("MFA required - not implemented yet"),
       "authentication error: MFA required - not implemented yet"},
      {Error::IO("Failed to read session file", cause),
       "I/O error: Failed to read session file: dial tcp: refused"},
      {Error::IO("Failed to read session file"), "I/O error: Failed to read session file"},
      // A present cause with an empty text still selects the form with cause.
      {Error::IO("m", Error::New("")), "I/O error: m: "},
      {Error::Wrap("failed to get OAuth1 token: ", cause),
       "failed to get OAuth1 token: dial tcp: refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.Text(), c.want);
}

TEST(ErrorCause, StaysReachableThroughWrapping) {
  Error inner = Error::API("API error", 401, "{\"message\":\"x\"}");
  Error outer = Error::Authentication("SSO login failed", Error::Wrap("step: ", inner));
  ASSERT_TRUE(outer.Is(Kind::AuthenticationError));
  ASSERT_NE(outer.Cause(), nullptr);
  const Error* w = outer.Cause();
  EXPECT_TRUE(w->Is(Kind::Wrapped));
  ASSERT_NE(w->Cause(), nullptr);
  EXPECT_TRUE(w->Cause()->IsHTTP());
  EXPECT_EQ(w->Cause()->StatusCode(), 401);
  EXPECT_EQ(w->Cause()->Message(), "API error");
  EXPECT_EQ(Error::New("x").Cause(), nullptr);
}

}  // namespace
}  // namespace tether::errors
