// The JSON reader on arbitrary bytes; whatever it reads, the writer's text reads back to an
// equal value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tether/utils/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto v = tether::json::ParseFirst(body);
  (void)tether::json::Parse(body);
  if (!v) return 0;
  for (bool indent : {false, true}) {
    std::string text = indent ? tether::json::MarshalIndent(*v) : tether::json::Marshal(*v);
    auto back = tether::json::Parse(text);
    if (!back) std::abort();
    // Floats may lose nothing either: the shortest form reads back to the same double.
    if (tether::json::Marshal(*back) != tether::json::Marshal(*v)) std::abort();
  }
  return 0;
}
