#pragma once
// The request every wellness kind makes: one GET whose answer must be an object.

#include <optional>
#include <string>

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

}  // namespace tether::data
