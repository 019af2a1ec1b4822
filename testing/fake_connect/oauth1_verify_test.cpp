#include "testing/fake_connect/oauth1_verify.h"

#include <gtest/gtest.h>

namespace fake_connect {
namespace {

// RFC 5849 section 3.4.1: the example request with its repeated "a3" and its realm.
TEST(OAuth1Verify, Rfc5849BaseStringWithRepeatedParameters) {
  SignedRequest req;
  req.method = "POST";
  req.baseURL = "http://example.com/request";
  req.query = {{"b5", "=%3D"}, {"a3", "a"}, {"c@", ""}, {"a2", "r b"}};
  req.form = {{"c2", ""}, {"a3", "2 q"}};
  req.authorization =
      "OAuth realm=\"Example\", oauth_consumer_key=\"9djdj82h48djs9d2\", "
      "oauth_token=\"kkk9d7dh3k39sjv7\", oauth_signature_method=\"HMAC-SHA1\", "
      "oauth_timestamp=\"137131201\", oauth_nonce=\"7d8f3e4a\", "
      "oauth_signature=\"bYT5CMsGcbgUdFHObYMEfcx6bsw%3D\"";
  auto oauth = ParseOAuthHeader(req.authorization, HeaderValues::Encoded);
  ASSERT_TRUE(oauth);
  EXPECT_EQ(oauth->at("oauth_signature"), "bYT5CMsGcbgUdFHObYMEfcx6bsw=");
  EXPECT_EQ(BaseStringFor(req, *oauth),
            "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%"
            "3D%253D%25253D%26c%2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_"
            "nonce%3D7d8f3e4a%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%"
            "3D137131201%26oauth_token%3Dkkk9d7dh3k39sjv7");
}

// RFC 5849 section 1.2: the photo request, whose credentials the RFC gives.
SignedRequest photoRequest() {
  SignedRequest req;
  req.method = "GET";
  req.baseURL = "http://photos.example.net/photos";
  req.query = {{"file", "vacation.jpg"}, {"size", "original"}};
  req.authorization =
      "OAuth realm=\"Photos\",\n    oauth_consumer_key=\"dpf43f3p2l4k3l03\",\n"
      "    oauth_token=\"nnch734d00sl2jdk\",\n    oauth_signature_method=\"HMAC-SHA1\",\n"
      "    oauth_timestamp=\"137131202\",\n    oauth_nonce=\"chapoH\",\n"
      "    oauth_signature=\"MdpQcU8iPSUjWoN%2FUDMsK2sui9I%3D\"";
  return req;
}

TEST(OAuth1Verify, Rfc5849PhotoRequestVerifies) {
  SignedRequest req = photoRequest();
  // The RFC folds its header over lines; a received header is one line.
  for (auto pos = req.authorization.find(",\n    "); pos != std::string::npos;
       pos = req.authorization.find(",\n    ")) {
    req.authorization.replace(pos, 6, ", ");
  }
  auto v = VerifyOAuth1(req, "kd94hf93k423kf44", "pfkkdhi9sl3r4s00");
  EXPECT_TRUE(v.ok) << v.reason;
  EXPECT_EQ(v.oauth["oauth_consumer_key"], "dpf43f3p2l4k3l03");
  EXPECT_EQ(v.oauth["oauth_token"], "nnch734d00sl2jdk");
}

TEST(OAuth1Verify, RefusesAnyChange) {
  SignedRequest good = photoRequest();
  for (auto pos = good.authorization.find(",\n    "); pos != std::string::npos;
       pos = good.authorization.find(",\n    ")) {
    good.authorization.replace(pos, 6, ", ");
  }
  struct Case {
    const char* name;
    SignedRequest req;
    std::string consumerSecret = "kd94hf93k423kf44", tokenSecret = "pfkkdhi9sl3r4s00";
    std::string reason = "invalid signature";
  };
  std::vector<Case> cases;
  cases.push_back({"wrong consumer secret", good, "kd94hf93k423kf45"});
  cases.push_back({"wrong token secret", good, "kd94hf93k423kf44", ""});
  auto c = good;
  c.method = "POST";
  cases.push_back({"method", c});
  c = good;
  c.query[1].second = "large";
  cases.push_back({"query value", c});
  c = good;
  c.form = {{"extra", "1"}};
  cases.push_back({"extra body pair", c});
  c = good;
  c.baseURL = "https://photos.example.net/photos";
  cases.push_back({"scheme", c});
  c = good;
  c.authorization.replace(c.authorization.find("chapoH"), 6, "chapoh");
  cases.push_back({"nonce", c});
  c = good;
  c.authorization.replace(c.authorization.find("HMAC-SHA1"), 9, "PLAINTEXT");
  cases.push_back(
      {"method name", c, "kd94hf93k423kf44", "pfkkdhi9sl3r4s00", "unsupported signature method"});
  c = good;
  c.authorization = "Bearer abc";
  cases.push_back(
      {"not OAuth", c, "kd94hf93k423kf44", "pfkkdhi9sl3r4s00", "malformed OAuth header"});
  c = good;
  c.authorization += ", oauth_nonce=\"again\"";
  cases.push_back(
      {"repeated parameter", c, "kd94hf93k423kf44", "pfkkdhi9sl3r4s00", "malformed OAuth header"});
  c = good;
  c.authorization.replace(c.authorization.find(", oauth_nonce=\"chapoH\""), 22, "");
  cases.push_back(
      {"missing nonce", c, "kd94hf93k423kf44", "pfkkdhi9sl3r4s00", "missing oauth_nonce"});
  for (const auto& k : cases) {
    auto v = VerifyOAuth1(k.req, k.consumerSecret, k.tokenSecret);
    EXPECT_FALSE(v.ok) << k.name;
    EXPECT_EQ(v.reason, k.reason) << k.name;
  }
}

TEST(OAuth1Verify, AcceptsHeaderValuesAlreadyDecodedByTheServer) {
  SignedRequest req = photoRequest();
  req.authorization =
      "OAuth oauth_consumer_key=\"dpf43f3p2l4k3l03\", oauth_token=\"nnch734d00sl2jdk\", "
      "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"137131202\", "
      "oauth_nonce=\"chapoH\", oauth_signature=\"MdpQcU8iPSUjWoN/UDMsK2sui9I=\"";
  EXPECT_TRUE(VerifyOAuth1(req, "kd94hf93k423kf44", "pfkkdhi9sl3r4s00", HeaderValues::Decoded).ok);
}

}  // namespace
}  // namespace fake_connect
