#include "tether/utils/oauth1.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <vector>

#include "tether/types/time.h"
#include "tether/utils/url.h"

namespace tether::utils {
namespace {

constexpr size_t kNonceBytes = 32;

std::string base64(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace

std::string GenerateNonce(const RandomSource& random) {
  unsigned char buf[kNonceBytes];
  // Never fall back to a weaker source: a guessable nonce defeats replay protection.
  if (!random || !random(buf, sizeof buf)) return {};
  return base64(buf, sizeof buf);
}

std::string GenerateTimestamp(const types::Time& now) { return std::to_string(now.Unix()); }

std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string CreateSignatureBaseString(std::string_view method, std::string_view baseURL,
                                      const Params& params) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(params.size());
  for (const auto& [name, value] : params)
    pairs.emplace_back(PercentEncode(name), PercentEncode(value));
  // Sorted by the encoded name, which need not be the order of the raw names.
  std::sort(pairs.begin(), pairs.end());
  std::string joined;
  for (const auto& [name, value] : pairs) {
    if (!joined.empty()) joined += '&';
    joined += name;
    joined += '=';
    joined += value;
  }
  std::string out(method);
  out += '&';
  out += PercentEncode(baseURL);
  out += '&';
  out += PercentEncode(joined);
  return out;
}

std::string CreateSigningKey(std::string_view consumerSecret, std::string_view tokenSecret) {
  return PercentEncode(consumerSecret) + "&" + PercentEncode(tokenSecret);
}

std::string SignRequest(std::string_view consumerSecret, std::string_view tokenSecret,
                        std::string_view baseString) {
  const std::string key = CreateSigningKey(consumerSecret, tokenSecret);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(baseString.data()), baseString.size(), digest, &len);
  return base64(digest, len);
}

Result<std::string> CreateOAuth1AuthorizationHeader(
    std::string_view method, std::string_view requestURL, const Params& params,
    std::string_view consumerKey, std::string_view consumerSecret, std::string_view token,
    std::string_view tokenSecret, const Context& ctx) {
  const std::string nonce =
      GenerateNonce([&ctx](unsigned char* out, size_t n) { return ctx.Random(out, n); });
  if (nonce.empty())
    return Fail("failed to generate OAuth nonce: secure random source unavailable");
  Params protocol = {
      {"oauth_signature_method", "HMAC-SHA1"},           {"oauth_version", "1.0"},
      {"oauth_consumer_key", std::string(consumerKey)},  {"oauth_nonce", nonce},
      {"oauth_timestamp", GenerateTimestamp(ctx.Now())},
  };
  if (!token.empty()) protocol["oauth_token"] = std::string(token);

  // A request parameter named like a protocol parameter wins in the signature only.
  Params signing = protocol;
  for (const auto& [name, value] : params) signing[name] = value;

  auto url = ParseURL(requestURL);
  if (!url) return Fail(url.error());
  const std::string base = CreateSignatureBaseString(method, url->BaseURL(), signing);
  protocol["oauth_signature"] = SignRequest(consumerSecret, tokenSecret, base);

  std::vector<std::string> pieces;
  pieces.reserve(protocol.size());
  for (const auto& [name, value] : protocol) {
    pieces.push_back(PercentEncode(name) + "=\"" + PercentEncode(value) + "\"");
  }
  std::sort(pieces.begin(), pieces.end());
  std::string header = "OAuth ";
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) header += ", ";
    header += pieces[i];
  }
  return header;
}

}  // namespace tether::utils
