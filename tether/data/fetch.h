#pragma once
// The request every wellness kind makes: one GET whose answer must be an object.

#include <optional>
#include <string>
#include <string_view>

#include "tether/errors/errors.h"
#include "tether/utils/json.h"

namespace tether::client {
class Client;
}

namespace tether::data {

// The answer with its names in snake case, or nothing for an answer without content (or
// null). Errors of the call come back unchanged; an answer that is not an object fails with
// the IOError "Invalid response format".
Result<std::optional<json::Value>> fetchConverted(const client::Client& c, const std::string& path);

// The same answer twice: with the service's own names (for the members kept as they were
// sent) and converted to snake case. Whole numbers are integers in both.
struct Fetched {
  json::Value sent;
  json::Value converted;
};
Result<std::optional<Fetched>> fetchAnswer(const client::Client& c, const std::string& path);

// A decoding failure of one kind's answer for one day: "<kind> of <date>: <why>".
Error answerError(std::string_view kind, std::string_view date, const Error& why);

}  // namespace tether::data
