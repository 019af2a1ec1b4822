// The user profile decoder and the OAuth2 exchange's answer decoding on arbitrary bodies. The
// exchange runs whole against a stand-in token service that answers with the input, so the
// lifetime arithmetic is covered as well: a positive lifetime gives an expiry after "now", any
// other leaves it at the zero time.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "fuzz/stub_transport.h"
#include "tether/client/profile.h"
#include "tether/oauth/oauth.h"
#include "tether/types/time.h"

namespace {

std::string_view body;

const tether::Context& context() {
  static const tether::Context ctx = [] {
    auto c = tether::Context::FromEnvironment(tether::utils::MapEnvironment(
        {{"TETHER_CONSUMER_KEY", "fuzz-key"}, {"TETHER_CONSUMER_SECRET", "fuzz-secret"}}));
    auto stub = std::make_shared<fuzzing::StubTransport>([](const tether::client::Request& req) {
      // The consumer document is refused, so the pair of the settings signs.
      if (req.url.find("/exchange/user/2.0") == std::string::npos) {
        return tether::Result<tether::client::Response>(fuzzing::Answer(404, ""));
      }
      return tether::Result<tether::client::Response>(fuzzing::Answer(200, body));
    });
    c.transport = [stub](tether::client::HTTPOptions) { return stub; };
    c.clock = [] { return tether::types::Time::FromUnix(1700000000); };
    return c;
  }();
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tether;
  body = std::string_view(reinterpret_cast<const char*>(data), size);

  if (auto v = json::ParseFirst(body)) {
    client::UserProfile p;
    (void)client::Decode(*v, p);
    (void)p.LevelUpdateDate.time.RFC3339();
  }

  types::OAuth1Token oauth1;
  oauth1.OAuthToken = "token";
  oauth1.OAuthTokenSecret = "secret";
  oauth1.Domain = "example.com";
  auto token = oauth::ExchangeToken(oauth1, nullptr, context());
  // The exchange takes exactly the answers that decode as a token.
  auto value = json::ParseFirst(body);
  types::OAuth2Token direct;
  if (token.has_value() != (value && types::Decode(*value, direct).has_value())) std::abort();
  if (!token) return 0;
  if (token->AccessToken != direct.AccessToken || token->ExpiresIn != direct.ExpiresIn)
    std::abort();
  const auto now = context().Now();
  if (token->ExpiresIn > 0) {
    if (!(token->ExpiresAt > now)) std::abort();
  } else if (!token->ExpiresAt.IsZero()) {
    std::abort();
  }
  return 0;
}
