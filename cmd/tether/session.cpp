#include "cmd/tether/session.h"

#include "tether/client/client.h"
#include "tether/types/records.h"

namespace tether::cli {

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
