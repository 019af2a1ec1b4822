#include "testing/fake_connect/oauth1_verify.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cctype>

namespace fake_connect {
namespace {

std::string encode(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kDigits[c / 16]);
      out.push_back(kDigits[c % 16]);
    }
  }
  return out;
}

std::optional<std::string> decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const std::string hex(s.substr(i + 1, 2));
    if (std::isxdigit(static_cast<unsigned char>(hex[0])) == 0 ||
        std::isxdigit(static_cast<unsigned char>(hex[1])) == 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string base64(const unsigned char* p, size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    const unsigned v = (unsigned{p[i]} << 16) | (i + 1 < n ? unsigned{p[i + 1]} << 8 : 0u) |
                       (i + 2 < n ? unsigned{p[i + 2]} : 0u);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < n ? kAlphabet[v & 63] : '=');
  }
  return out;
}

std::optional<std::string> hmacSha1(std::string_view key, std::string_view data) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) return std::nullopt;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digestName[] = "SHA1";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_end(),
  };
  unsigned char out[64];
  size_t len = 0;
  bool ok =
      ctx != nullptr &&
      EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) ==
          1 &&
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
      EVP_MAC_final(ctx, out, &len, sizeof out) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (!ok) return std::nullopt;
  return base64(out, len);
}

void skipSpace(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

}  // namespace

std::optional<std::map<std::string, std::string>> ParseOAuthHeader(std::string_view header,
                                                                   HeaderValues values) {
  constexpr std::string_view kScheme = "OAuth ";
  if (header.size() < kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) !=
        std::tolower(static_cast<unsigned char>(kScheme[i]))) {
      return std::nullopt;
    }
  }
  std::string_view rest = header.substr(kScheme.size());
  std::map<std::string, std::string> out;
  while (true) {
    skipSpace(rest);
    const size_t eq = rest.find("=\"");
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    const std::string_view rawName = rest.substr(0, eq);
    rest.remove_prefix(eq + 2);
    const size_t quote = rest.find('"');
    if (quote == std::string_view::npos) return std::nullopt;
    const std::string_view rawValue = rest.substr(0, quote);
    rest.remove_prefix(quote + 1);
    std::optional<std::string> name = std::string(rawName);
    std::optional<std::string> value = std::string(rawValue);
    if (values == HeaderValues::Encoded) {
      name = decode(rawName);
      value = decode(rawValue);
      if (!name || !value) return std::nullopt;
    }
    if (!out.emplace(*name, *value).second) return std::nullopt;  // a parameter given twice
    skipSpace(rest);
    if (rest.empty()) return out;
    if (rest.front() != ',') return std::nullopt;
    rest.remove_prefix(1);
  }
}

std::string BaseStringFor(const SignedRequest& req,
                          const std::map<std::string, std::string>& oauth) {
  std::vector<std::pair<std::string, std::string>> encoded;
  for (const auto& [k, v] : oauth) {
    if (k != "realm" && k != "oauth_signature") encoded.emplace_back(encode(k), encode(v));
  }
  for (const auto& [k, v] : req.query) encoded.emplace_back(encode(k), encode(v));
  for (const auto& [k, v] : req.form) encoded.emplace_back(encode(k), encode(v));
  std::sort(encoded.begin(), encoded.end());  // by name, then value (RFC 5849 3.4.1.3.2)
  std::string normalized;
  for (const auto& [k, v] : encoded) {
    if (!normalized.empty()) normalized += "&";
    normalized += k + "=" + v;
  }
  return req.method + "&" + encode(req.baseURL) + "&" + encode(normalized);
}

OAuth1Verdict VerifyOAuth1(const SignedRequest& req, std::string_view consumerSecret,
                           std::string_view tokenSecret, HeaderValues values) {
  OAuth1Verdict v;
  auto oauth = ParseOAuthHeader(req.authorization, values);
  if (!oauth) {
    v.reason = "malformed OAuth header";
    return v;
  }
  v.oauth = *oauth;
  for (const char* required : {"oauth_consumer_key", "oauth_nonce", "oauth_signature",
                               "oauth_signature_method", "oauth_timestamp"}) {
    if (v.oauth.count(required) == 0) {
      v.reason = std::string("missing ") + required;
      return v;
    }
  }
  if (v.oauth["oauth_signature_method"] != "HMAC-SHA1") {
    v.reason = "unsupported signature method";
    return v;
  }
  if (auto it = v.oauth.find("oauth_version"); it != v.oauth.end() && it->second != "1.0") {
    v.reason = "unsupported OAuth version";
    return v;
  }
  const std::string key = encode(consumerSecret) + "&" + encode(tokenSecret);
  const auto want = hmacSha1(key, BaseStringFor(req, v.oauth));
  const std::string& got = v.oauth["oauth_signature"];
  if (!want || want->size() != got.size() ||
      CRYPTO_memcmp(want->data(), got.data(), got.size()) != 0) {
    v.reason = "invalid signature";
    return v;
  }
  v.ok = true;
  return v;
}

}  // namespace fake_connect
