#include "tether/types/custom_time.h"

namespace tether::types {

std::string TrimmedTimeText(const json::Value& v) {
  std::string raw = v.is_string() ? v.get<std::string>() : json::Marshal(v);
  size_t b = 0, e = raw.size();
  while (b < e && raw[b] == '"') ++b;
  while (e > b && raw[e - 1] == '"') --e;
  return raw.substr(b, e - b);
}

Status UnmarshalJSON(const json::Value& v, CustomTime& ct) {
  std::string s = TrimmedTimeText(v);
  if (s.empty() || s == "null") return {};
  if (auto t = ParseZoneless(s, 'T')) {
    ct.time = *t;
    return {};
  }
  if (auto t = ParseZoneless(s, ' ')) {
    ct.time = *t;
    return {};
  }
  auto t = ParseRFC3339(s);
  if (!t) return Fail(t.error());
  ct.time = *t;
  return {};
}

}  // namespace tether::types
