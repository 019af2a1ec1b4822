// The session file of a client: SaveSession and LoadSession.
#include "tether/client/client.h"
#include "tether/utils/file_io.h"

namespace tether::client {

Status Client::SaveSession(const std::string& filename) const {
  types::SessionData sd;
  sd.Domain = Domain;
  sd.Username = Username;
  sd.DisplayName = DisplayName;
  {
    std::lock_guard lock(locks_.auth);
    sd.AuthToken = AuthToken;
    if (OAuth1Token) sd.OAuth1 = *OAuth1Token;
    if (OAuth2Token) sd.OAuth2 = *OAuth2Token;
  }
  // The writer has no failure of its own; "Failed to marshal session" has nothing to report.
  json::Writer w(/*indent=*/true);
  types::WriteJSON(w, sd);
  if (auto ok = fileio::WriteFileAtomically(filename, w.str(), 0600); !ok) {
    return Fail(Error::IO("Failed to write session file", ok.error()));
  }
  return {};
}

Status Client::LoadSession(const std::string& filename) {
  auto content = fileio::ReadWholeFile(filename);
  if (!content) return Fail(Error::IO("Failed to read session file", content.error()));
  auto value = json::Parse(*content);
  if (!value) return Fail(Error::IO("Failed to unmarshal session", value.error()));
  // "null" decodes to an empty session, which would address the host "connectapi.".
  if (!value->is_object()) {
    return Fail(Error::IO("Failed to unmarshal session", Error::New("the file holds no session")));
  }
  types::SessionData sd;
  if (auto ok = types::Decode(*value, sd); !ok) {
    return Fail(Error::IO("Failed to unmarshal session", ok.error()));
  }
  Domain = std::move(sd.Domain);
  Username = std::move(sd.Username);
  DisplayName = std::move(sd.DisplayName);
  std::lock_guard lock(locks_.auth);
  AuthToken = std::move(sd.AuthToken);
  OAuth1Token = sd.OAuth1 ? std::make_shared<types::OAuth1Token>(std::move(*sd.OAuth1)) : nullptr;
  OAuth2Token = sd.OAuth2 ? std::make_shared<types::OAuth2Token>(std::move(*sd.OAuth2)) : nullptr;
  ++locks_.generation;
  return {};
}

}  // namespace tether::client
