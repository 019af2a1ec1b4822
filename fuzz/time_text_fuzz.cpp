// Both time-text readers on arbitrary text: an accepted time writes RFC 3339 that reads back
// to the same instant.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tether/types/custom_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tether::types;
  std::string_view s(reinterpret_cast<const char*>(data), size);
  for (auto parsed : {ParseRFC3339(s), ParseZoneless(s, 'T'), ParseZoneless(s, ' '), ParseDate(s)}) {
    if (!parsed) continue;
    auto back = ParseRFC3339(parsed->RFC3339());
    if (!back || !back->Equal(*parsed)) std::abort();
  }
  CustomTime ct;
  (void)UnmarshalJSON(tether::json::Value(std::string(s)), ct);
  return 0;
}
