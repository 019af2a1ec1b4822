#pragma once
// application/x-www-form-urlencoded texts: SSO query strings, the SSO login form, the exchange
// body and the token service's answer.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tether/errors/errors.h"

namespace tether::utils {

// Names with their values in the order they were added; a map keeps the names sorted, which
// is the order in which they go on the wire.
using Values = std::map<std::string, std::vector<std::string>>;

// The first value of `name`, or the empty text.
std::string Get(const Values& v, const std::string& name);

// Unreserved bytes kept, space as "+", every other byte as "%" and two upper-case hex digits.
std::string FormEscape(std::string_view s);
// Pairs sorted by name, joined with "&"; the values of one name keep their order.
std::string FormEncode(const Values& v);

// "+" is a space and "%" with two hex digits is that byte. A malformed escape fails with
// `invalid URL escape "%zz"`.
Result<std::string> FormUnescape(std::string_view s);
// Splits at "&", skips empty pieces, cuts each at its first "=" and decodes both halves. The
// first malformed escape fails the whole text.
Result<Values> ParseForm(std::string_view s);

}  // namespace tether::utils
