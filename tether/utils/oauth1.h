#pragma once
// OAuth 1.0 request signing with HMAC-SHA1 (RFC 5849) for the two token calls.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "tether/client/context.h"
#include "tether/errors/errors.h"

namespace tether::utils {

// Request parameters to sign: one value per name.
using Params = std::map<std::string, std::string>;

// 32 secure random bytes from `random` in padded standard base64: 44 characters ending in
// "=". Empty when the random source fails; the header builder reports that case as an error.
std::string GenerateNonce(const RandomSource& random);
// Whole seconds since the Unix epoch, in decimal.
std::string GenerateTimestamp(const types::Time& now);

// RFC 5849 section 3.6: unreserved bytes kept, every other byte as "%" and two upper-case hex
// digits (space as %20).
std::string PercentEncode(std::string_view s);

// method "&" enc(baseURL) "&" enc(the sorted, encoded name=value pairs joined with "&").
std::string CreateSignatureBaseString(std::string_view method, std::string_view baseURL,
                                      const Params& params);
// enc(consumerSecret) "&" enc(tokenSecret).
std::string CreateSigningKey(std::string_view consumerSecret, std::string_view tokenSecret);
// HMAC-SHA1 of `baseString` keyed with the signing key, in padded base64 (28 characters).
std::string SignRequest(std::string_view consumerSecret, std::string_view tokenSecret,
                        std::string_view baseString);

// The whole Authorization value: "OAuth " and the sorted oauth_* pieces joined with ", ".
// `params` (query and body parameters) are signed but never written into the header; an empty
// `token` leaves "oauth_token" out. Fails only when `requestURL` does not parse or no nonce can
// be drawn. The nonce and the timestamp come from the context's random source and clock.
Result<std::string> CreateOAuth1AuthorizationHeader(
    std::string_view method, std::string_view requestURL, const Params& params,
    std::string_view consumerKey, std::string_view consumerSecret, std::string_view token,
    std::string_view tokenSecret, const Context& ctx);

}  // namespace tether::utils
