// Record decoders and both start-time readers on arbitrary JSON.
#include <cstdint>
#include <string_view>
#include <vector>

#include "tether/client/custom_time.h"
#include "tether/types/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tether;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto v = json::ParseFirst(body);
  if (!v) return 0;
  std::vector<types::Activity> list;
  (void)types::Decode(*v, list);
  types::SessionData session;
  if (types::Decode(*v, session)) {
    json::Writer w(true);
    types::WriteJSON(w, session);
    (void)json::Parse(w.str());
  }
  types::OAuth2Token token;
  (void)types::Decode(*v, token);
  types::OAuthConsumer consumer;
  (void)types::Decode(*v, consumer);
  types::CustomTime t1;
  (void)types::UnmarshalJSON(*v, t1);
  client::CustomTime t2;
  (void)client::UnmarshalJSON(*v, t2);
  (void)t1.time.RFC3339();
  return 0;
}
