#include "cmd/tether/session.h"

#include "tether/client/client.h"
#include "tether/types/records.h"

namespace tether::cli {

Status loadToolSession(client::Client& c, const std::string& filename) {
  auto oauth1 = c.OAuth1Token;
  auto oauth2 = c.OAuth2Token;
  if (auto st = c.LoadSession(filename); !st) return st;
  c.OAuth1Token = std::move(oauth1);
  c.OAuth2Token = std::move(oauth2);
  return {};
}

Status saveToolSession(const client::Client& c, const std::string& filename) {
  client::Client without_tokens = c;
  without_tokens.OAuth1Token.reset();
  without_tokens.OAuth2Token.reset();
  return without_tokens.SaveSession(filename);
}

void outputTokensJSON(const client::Client& c, std::ostream& out) {
  json::Writer w(true);
  w.BeginObject().Key("oauth1");
  if (c.OAuth1Token) {
    types::WriteJSON(w, *c.OAuth1Token);
  } else {
    w.Null();
  }
  w.Key("oauth2");
  if (c.OAuth2Token) {
    types::WriteJSON(w, *c.OAuth2Token);
  } else {
    w.Null();
  }
  w.EndObject();
  out << w.Take() << "\n";
}

}  // namespace tether::cli
