#pragma once
// The tool's session in the working directory and its tokens output.

#include <ostream>
#include <string>

#include "tether/errors/errors.h"

namespace tether::client {
class Client;
}

namespace tether::cli {

inline constexpr char kSessionFile[] = "garmin_session.json";

// {"oauth1": ..., "oauth2": ...}, indented, each null when the client has none, and a line end.
void outputTokensJSON(const client::Client& c, std::ostream& out);

}  // namespace tether::cli
