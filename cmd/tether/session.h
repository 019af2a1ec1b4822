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

// The tool keeps a smaller session than the library: domain, user name and the Authorization
// value only, so the refresh token is never kept on disk. Loading restores those three and
// leaves the client's tokens as they were.
Status loadToolSession(client::Client& c, const std::string& filename);
Status saveToolSession(const client::Client& c, const std::string& filename);

// {"oauth1": ..., "oauth2": ...}, indented, each null when the client has none, and a line end.
void outputTokensJSON(const client::Client& c, std::ostream& out);

}  // namespace tether::cli
