#include "tether/utils/camel_to_snake.h"

#include <re2/re2.h>

namespace tether::utils {

std::string CamelToSnake(std::string_view s) {
  static const RE2 kFirstCap("(.)([A-Z][a-z]+)");
  static const RE2 kAllCap("([a-z0-9])([A-Z])");
  std::string out(s);
  RE2::GlobalReplace(&out, kFirstCap, "\\1_\\2");
  RE2::GlobalReplace(&out, kAllCap, "\\1_\\2");
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

json::Value CamelToSnakeDict(const json::Value& m) {
  json::Value out = json::Value::object();
  if (!m.is_object()) return out;
  for (const auto& [key, value] : m.items()) {
    json::Value converted;
    if (value.is_object()) {
      converted = CamelToSnakeDict(value);
    } else if (value.is_array()) {
      converted = json::Value::array();
      for (const auto& item : value) {
        converted.push_back(item.is_object() ? CamelToSnakeDict(item) : item);
      }
    } else {
      converted = value;
    }
    out[CamelToSnake(key)] = std::move(converted);
  }
  return out;
}

}  // namespace tether::utils
