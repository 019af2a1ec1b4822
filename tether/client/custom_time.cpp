#include "tether/client/custom_time.h"

#include "tether/types/custom_time.h"

namespace tether::client {

Status UnmarshalJSON(const json::Value& v, CustomTime& ct) {
  std::string s = types::TrimmedTimeText(v);
  if (s.empty() || s == "null") return {};
  auto t = types::ParseZoneless(s, 'T');
  if (!t) return Fail(t.error());
  ct.time = *t;
  return {};
}

}  // namespace tether::client
