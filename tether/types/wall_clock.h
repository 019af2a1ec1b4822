#pragma once
// Local wall-clock times as the service sends them: zone-less texts (or millisecond counts of
// the wall clock) that say nothing of their zone, and the GMT twin beside them in the same
// answer that does.

#include <cstdint>
#include <optional>
#include <string>

#include "tether/types/time.h"

namespace tether::types {

// The widest zone offset in use anywhere, each way.
inline constexpr int32_t kMaxZoneOffset = 18 * 3600;

// The offset of a wall-clock reading (its civil fields held as if they were UTC) from the
// instant `gmt` it names: whole minutes within kMaxZoneOffset, or nothing when the two cannot
// be twins.
std::optional<int32_t> TwinOffset(const Time& wallAsUTC, const Time& gmt);

// The instant a wall-clock reading names once its offset is known, in that offset: written by
// RFC3339 as "2026-09-04T00:00:00+02:00".
Time AtOffset(const Time& wallAsUTC, int32_t offset);

// The wall-clock text without any zone: "2026-09-04T00:00:00", fraction digits as RFC3339
// writes them.
std::string ZonelessText(const Time& wallAsUTC);

}  // namespace tether::types
