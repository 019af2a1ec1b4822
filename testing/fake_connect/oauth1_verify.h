#pragma once
// The substitute service's own check of an OAuth 1.0 HMAC-SHA1 signature. It shares no code
// with the library's signer, so a fault there cannot hide itself by being repeated here.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake_connect {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct SignedRequest {
  std::string method;
  std::string baseURL;        // scheme "://" host[":" port] and the decoded path
  Pairs query;                // decoded query pairs, repeats allowed
  Pairs form;                 // decoded form body pairs
  std::string authorization;  // the Authorization header as received
};

// cpp-httplib hands header values to handlers already percent-decoded; a header taken off the
// wire still has its values encoded.
enum class HeaderValues { Encoded, Decoded };

struct OAuth1Verdict {
  bool ok = false;
  std::string reason;                        // why the request was refused
  std::map<std::string, std::string> oauth;  // the header's parameters, decoded
};

// The protocol parameters of an "OAuth ..." header, decoded; nullopt when it is malformed.
std::optional<std::map<std::string, std::string>> ParseOAuthHeader(std::string_view header,
                                                                   HeaderValues values);

// RFC 5849 section 3.4.1: the base string from the request and the header's parameters
// (realm and oauth_signature left out).
std::string BaseStringFor(const SignedRequest& req,
                          const std::map<std::string, std::string>& oauth);

OAuth1Verdict VerifyOAuth1(const SignedRequest& req, std::string_view consumerSecret,
                           std::string_view tokenSecret,
                           HeaderValues values = HeaderValues::Encoded);

}  // namespace fake_connect
