#include "tether/utils/oauth1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/fake_connect/oauth1_verify.h"
#include "tether/types/time.h"

namespace tether::utils {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The pieces of an "OAuth ..." header as written, names only, in their order.
std::vector<std::string> pieceNames(const std::string& header) {
  std::vector<std::string> names;
  size_t pos = std::string("OAuth ").size();
  while (pos < header.size()) {
    const size_t eq = header.find('=', pos);
    names.push_back(header.substr(pos, eq - pos));
    const size_t close = header.find('"', eq + 2);
    pos = close + 1;
    if (pos < header.size()) {
      EXPECT_EQ(header.compare(pos, 2, ", "), 0) << header;
      pos += 2;
    }
  }
  return names;
}

// Pins the clock and, when asked, the random source, so a header is known to the byte.
class OAuth1Header : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.clock = [] { return types::Time::FromUnix(1700000000, 250000000); };
  }
  void countingNonce() {
    ctx_.random = [](unsigned char* out, size_t n) {
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i);
      return true;
    };
  }
  std::string GenerateNonce() { return utils::GenerateNonce(ctx_.random); }
  std::string GenerateTimestamp() { return utils::GenerateTimestamp(ctx_.Now()); }
  Result<std::string> CreateOAuth1AuthorizationHeader(
      std::string_view method, std::string_view requestURL, const Params& params,
      std::string_view consumerKey, std::string_view consumerSecret, std::string_view token,
      std::string_view tokenSecret) {
    return utils::CreateOAuth1AuthorizationHeader(method, requestURL, params, consumerKey,
                                                  consumerSecret, token, tokenSecret, ctx_);
  }

  Context ctx_ = Context::FromEnvironment(MapEnvironment({}));
};

TEST(PercentEncode, KeepsUnreservedAndEscapesEveryOtherByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"+/=&%*", "%2B%2F%3D%26%25%2A"},
      {"\xc3\xa9", "%C3%A9"},
      {std::string("\0\x7f", 2), "%00%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEncode(c.in), c.want) << c.in;
}

// RFC 5849 section 1.2: the photo request with the RFC's client and token credentials.
TEST(Signature, Rfc5849PhotoExample) {
  const Params params = {
      {"file", "vacation.jpg"},
      {"size", "original"},
      {"oauth_consumer_key", "dpf43f3p2l4k3l03"},
      {"oauth_token", "nnch734d00sl2jdk"},
      {"oauth_signature_method", "HMAC-SHA1"},
      {"oauth_timestamp", "137131202"},
      {"oauth_nonce", "chapoH"},
  };
  const std::string base =
      CreateSignatureBaseString("GET", "http://photos.example.net/photos", params);
  EXPECT_EQ(base,
            "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_"
            "key%3Ddpf43f3p2l4k3l03%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-"
            "SHA1%26oauth_timestamp%3D137131202%26oauth_token%3Dnnch734d00sl2jdk%26size%"
            "3Doriginal");
  EXPECT_EQ(SignRequest("kd94hf93k423kf44", "pfkkdhi9sl3r4s00", base),
            "MdpQcU8iPSUjWoN/UDMsK2sui9I=");
}

// RFC 5849 section 3.4.1: the encoded-twice values of the example request (its repeated
// "a3" cannot be held by a parameter map; the verifier's tests cover it whole).
TEST(Signature, Rfc5849ValuesAreEncodedTwice) {
  const Params params = {{"b5", "=%3D"}, {"c@", ""}, {"a2", "r b"}, {"c2", ""}};
  EXPECT_EQ(CreateSignatureBaseString("POST", "http://example.com/request", params),
            "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26b5%3D%253D%25253D%26c%"
            "2540%3D%26c2%3D");
}

TEST(Signature, PairsSortByEncodedNameNotRawName) {
  // Raw "~" sorts before the byte 0xC3, but its encoding "%C3%A9" sorts before "~".
  const Params params = {{"~", "1"}, {"\xc3\xa9", "2"}};
  EXPECT_EQ(CreateSignatureBaseString("GET", "https://h/", params),
            "GET&https%3A%2F%2Fh%2F&%25C3%25A9%3D2%26~%3D1");
}

TEST(Signature, SigningKeyEncodesBothSecrets) {
  EXPECT_EQ(CreateSigningKey("kd94hf93k423kf44", "pfkkdhi9sl3r4s00"),
            "kd94hf93k423kf44&pfkkdhi9sl3r4s00");
  EXPECT_EQ(CreateSigningKey("a b&c", ""), "a%20b%26c&");
  EXPECT_EQ(SignRequest("cs", "", "x").size(), 28U);
}

TEST_F(OAuth1Header, ExactHeaderForAKnownNonceAndClock) {
  countingNonce();
  EXPECT_EQ(GenerateNonce(), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  EXPECT_EQ(GenerateTimestamp(), "1700000000");
  // Signature computed apart from this code, over the base string below.
  auto header = CreateOAuth1AuthorizationHeader(
      "POST", "https://connectapi.example.com/oauth-service/oauth/exchange/user/2.0",
      {{"mfa_token", "MFA 1"}}, "ck", "cs", "tok", "ts");
  ASSERT_TRUE(header) << header.error().Text();
  EXPECT_EQ(*header,
            "OAuth oauth_consumer_key=\"ck\", "
            "oauth_nonce=\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8%3D\", "
            "oauth_signature=\"wNdzrhG1F58ZdcAg3QO%2FsAl4JLE%3D\", "
            "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1700000000\", "
            "oauth_token=\"tok\", oauth_version=\"1.0\"");
}

TEST_F(OAuth1Header, PiecesStandInTableOrderWithAndWithoutToken) {
  auto with = CreateOAuth1AuthorizationHeader("GET", "https://h/p", {}, "ck", "cs", "t", "ts");
  auto without = CreateOAuth1AuthorizationHeader("GET", "https://h/p", {}, "ck", "cs", "", "");
  ASSERT_TRUE(with && without);
  EXPECT_THAT(pieceNames(*with),
              ::testing::ElementsAre("oauth_consumer_key", "oauth_nonce", "oauth_signature",
                                     "oauth_signature_method", "oauth_timestamp", "oauth_token",
                                     "oauth_version"));
  EXPECT_THAT(pieceNames(*without),
              ::testing::ElementsAre("oauth_consumer_key", "oauth_nonce", "oauth_signature",
                                     "oauth_signature_method", "oauth_timestamp", "oauth_version"));
}

TEST_F(OAuth1Header, ConsumerOnlySigningLeavesTokenOutAndKeysWithSecretAndAmpersand) {
  auto header = CreateOAuth1AuthorizationHeader("GET", "https://h/p", {}, "ck", "c s", "", "");
  ASSERT_TRUE(header);
  EXPECT_THAT(*header, Not(HasSubstr("oauth_token")));
  // The independent verifier recomputes with the key "c%20s&" and a base string without a token.
  fake_connect::SignedRequest req{"GET", "https://h/p", {}, {}, *header};
  EXPECT_TRUE(fake_connect::VerifyOAuth1(req, "c s", "").ok);
  auto oauth = fake_connect::ParseOAuthHeader(*header, fake_connect::HeaderValues::Encoded);
  ASSERT_TRUE(oauth);
  EXPECT_THAT(fake_connect::BaseStringFor(req, *oauth), Not(HasSubstr("oauth_token")));
}

TEST_F(OAuth1Header, SpacesAreEncodedOnceInTheHeaderAndTwiceInTheBaseString) {
  auto header =
      CreateOAuth1AuthorizationHeader("GET", "https://h/p", {}, "key with-._~", "cs", "", "");
  ASSERT_TRUE(header);
  EXPECT_THAT(*header, HasSubstr("oauth_consumer_key=\"key%20with-._~\""));
  auto oauth = fake_connect::ParseOAuthHeader(*header, fake_connect::HeaderValues::Encoded);
  ASSERT_TRUE(oauth);
  fake_connect::SignedRequest req{"GET", "https://h/p", {}, {}, *header};
  EXPECT_THAT(fake_connect::BaseStringFor(req, *oauth),
              HasSubstr("oauth_consumer_key%3Dkey%2520with-._~"));
  EXPECT_TRUE(fake_connect::VerifyOAuth1(req, "cs", "").ok);
}

TEST_F(OAuth1Header, UpperCaseSchemeIsSignedLowerCaseWithPortKeptAndQueryDropped) {
  auto header = CreateOAuth1AuthorizationHeader(
      "GET", "HTTPS://sso.example.com:8443/a%20b/c?ticket=ST-1#frag", {{"ticket", "ST-1"}}, "ck",
      "cs", "", "");
  ASSERT_TRUE(header);
  fake_connect::SignedRequest req{
      "GET", "https://sso.example.com:8443/a b/c", {{"ticket", "ST-1"}}, {}, *header};
  EXPECT_TRUE(fake_connect::VerifyOAuth1(req, "cs", "").ok);
  req.baseURL = "HTTPS://sso.example.com:8443/a b/c";
  EXPECT_FALSE(fake_connect::VerifyOAuth1(req, "cs", "").ok);
}

TEST_F(OAuth1Header, RequestParametersAreSignedButNeverWritten) {
  const Params params = {
      {"ticket", "ST-42"}, {"login-url", "https://sso/embed"}, {"oauth_version", "9.9"}};
  auto header = CreateOAuth1AuthorizationHeader("GET", "https://h/p", params, "ck", "cs", "", "");
  ASSERT_TRUE(header);
  EXPECT_THAT(*header, Not(HasSubstr("ticket")));
  EXPECT_THAT(*header, Not(HasSubstr("ST-42")));
  EXPECT_THAT(*header, Not(HasSubstr("login")));
  // A parameter named like a protocol one changes the signed set only.
  EXPECT_THAT(*header, HasSubstr("oauth_version=\"1.0\""));
  fake_connect::SignedRequest req{"GET", "https://h/p", {}, {}, *header};
  EXPECT_FALSE(fake_connect::VerifyOAuth1(req, "cs", "").ok);
}

TEST_F(OAuth1Header, TwoHeadersInOneSecondDiffer) {
  auto a = CreateOAuth1AuthorizationHeader("GET", "https://h/p", {}, "ck", "cs", "t", "ts");
  auto b = CreateOAuth1AuthorizationHeader("GET", "https://h/p", {}, "ck", "cs", "t", "ts");
  ASSERT_TRUE(a && b);
  auto pa = fake_connect::ParseOAuthHeader(*a, fake_connect::HeaderValues::Encoded);
  auto pb = fake_connect::ParseOAuthHeader(*b, fake_connect::HeaderValues::Encoded);
  ASSERT_TRUE(pa && pb);
  EXPECT_EQ(pa->at("oauth_timestamp"), pb->at("oauth_timestamp"));
  EXPECT_NE(pa->at("oauth_nonce"), pb->at("oauth_nonce"));
  EXPECT_NE(pa->at("oauth_signature"), pb->at("oauth_signature"));
  for (const auto* p : {&*pa, &*pb}) {
    EXPECT_EQ(p->at("oauth_nonce").size(), 44U);
    EXPECT_EQ(p->at("oauth_nonce").find('='), 43U);
    EXPECT_EQ(p->at("oauth_signature").size(), 28U);
  }
}

TEST_F(OAuth1Header, SecretsNeverAppearInTheHeader) {
  const std::string consumerSecret = "consumer-secret-0d5a";
  const std::string tokenSecret = "token secret/9f1c";
  auto header = CreateOAuth1AuthorizationHeader("POST", "https://h/p", {}, "ck", consumerSecret,
                                                "tok", tokenSecret);
  ASSERT_TRUE(header);
  for (const std::string& s :
       {consumerSecret, tokenSecret, PercentEncode(consumerSecret), PercentEncode(tokenSecret),
        std::string("0d5a"), std::string("9f1c")}) {
    EXPECT_THAT(*header, Not(HasSubstr(s)));
  }
}

TEST_F(OAuth1Header, FailsWithoutASecureRandomSourceOrWithABadURL) {
  ctx_.random = [](unsigned char*, size_t) { return false; };
  EXPECT_EQ(GenerateNonce(), "");
  auto noNonce = CreateOAuth1AuthorizationHeader("GET", "https://h/p", {}, "ck", "cs", "", "");
  ASSERT_FALSE(noNonce);
  EXPECT_THAT(noNonce.error().Text(), HasSubstr("random"));
  countingNonce();
  auto badURL = CreateOAuth1AuthorizationHeader("GET", "not a url", {}, "ck", "cs", "", "");
  ASSERT_FALSE(badURL);
  EXPECT_THAT(badURL.error().Text(), HasSubstr("invalid URL"));
}

// A context whose members are left empty signs with the system's random bytes and clock.
TEST(OAuth1HeaderOfAnEmptyContext, UsesTheSystemSources) {
  const Context empty;
  const int64_t before = types::SystemNow().Unix();
  auto header =
      CreateOAuth1AuthorizationHeader("GET", "https://h/p", {}, "ck", "cs", "", "", empty);
  ASSERT_TRUE(header) << header.error().Text();
  const auto stamp = header->find("oauth_timestamp=\"");
  ASSERT_NE(stamp, std::string::npos);
  EXPECT_GE(std::stoll(header->substr(stamp + 17)), before);
}

}  // namespace
}  // namespace tether::utils
