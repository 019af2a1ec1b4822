#pragma once
// The service's start-time texts: a lenient reader that accepts the zone-less forms the service
// sends as well as RFC 3339.

#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace tether::types {

struct CustomTime {
  Time time;
  bool IsZero() const { return time.IsZero(); }
  bool operator==(const CustomTime&) const = default;
};

// Reads one JSON value into `ct`: null, "" and "null" leave it as it is; otherwise
// "YYYY-MM-DDTHH:MM:SS[.frac]" (UTC), "YYYY-MM-DD HH:MM:SS[.frac]" (UTC) or RFC 3339.
Status UnmarshalJSON(const json::Value& v, CustomTime& ct);

// The text that is matched against the layouts: the value's raw text with every leading and
// trailing double quote removed.
std::string TrimmedTimeText(const json::Value& v);

}  // namespace tether::types
