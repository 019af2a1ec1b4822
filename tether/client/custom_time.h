#pragma once
// The profile's time texts: only the zone-less "YYYY-MM-DDTHH:MM:SS[.frac]" form, read as UTC.

#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace tether::client {

struct CustomTime {
  types::Time time;
  bool IsZero() const { return time.IsZero(); }
  bool operator==(const CustomTime&) const = default;
};

// null, "" and "null" leave `ct` as it is; a zone, an offset or a blank separator are refused.
Status UnmarshalJSON(const json::Value& v, CustomTime& ct);

}  // namespace tether::client
