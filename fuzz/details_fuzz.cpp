// The details answer reader on arbitrary bytes: it never crashes, and what it gives back is
// what the store can hold: at most the cap of points, channels aligned with the time axis when
// there is one (gaps as NaN) and free of gaps without one, and no infinities.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/garmin/details.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pacedeck::garmin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A small cap, so that the reduction runs on small inputs too.
  auto s = ParseActivityDetails(text, 16, 64);
  if (!s) return 0;
  const bool aligned = !s->Time.empty();
  if (s->Time.size() > 16) std::abort();
  for (const auto* channel : {&s->HeartRate, &s->Elevation, &s->Distance}) {
    if (channel->size() > 16) std::abort();
    if (aligned && !channel->empty() && channel->size() != s->Time.size()) std::abort();
    for (double v : *channel) {
      if (std::isinf(v) || (!aligned && std::isnan(v))) std::abort();
    }
  }
  for (double t : s->Time) {
    if (!std::isfinite(t)) std::abort();
  }
  return 0;
}
