// The stored activity file reader on arbitrary bytes, both as text and through the store's own
// file reader. Its quick road gives what the generic decoding gives, value or error text.
// Whatever it reads is writable again, and the written form reads back equal and writes the
// same text a second time; the display texts take any figures.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "internal/activity/activity.h"
#include "internal/storage/activities.h"
#include "testing/support/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pacedeck;
  static const testsupport::TempDir dir;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto a = models::UnmarshalActivity(text);
  {
    auto generic = models::unmarshalActivityGeneric(text);
    if (generic.has_value() != a.has_value()) std::abort();
    if (a ? !(*generic == *a) : generic.error().Text() != a.error().Text()) std::abort();
  }
  {
    const std::string path = dir / "activity.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), text.size());
    auto stored = storage::loadActivity(path);
    if (stored.has_value() != a.has_value() || (a && !(*stored == *a))) std::abort();
  }
  if (!a) return 0;

  (void)a->FormattedDuration();
  (void)a->FormattedDistance();
  (void)a->FormattedPace();
  for (bool indent : {false, true}) {
    auto written = models::MarshalActivity(*a, indent);
    if (!written) std::abort();
    auto back = models::UnmarshalActivity(*written);
    if (!back || !(*back == *a)) std::abort();
    auto again = models::MarshalActivity(*back, indent);
    if (!again || *again != *written) std::abort();
  }
  return 0;
}
