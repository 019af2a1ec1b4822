// The quick reading of stored activity files against the generic decoding it stands in for:
// on any bytes both give the same activity, or fail with the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/tui/models/activity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pacedeck::models;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto quick = UnmarshalActivity(body);
  auto generic = unmarshalActivityGeneric(body);
  if (quick.has_value() != generic.has_value()) std::abort();
  if (quick) {
    if (!(*quick == *generic)) std::abort();  // dates compared with their offsets
  } else if (quick.error().Text() != generic.error().Text()) {
    std::abort();
  }
  return 0;
}
