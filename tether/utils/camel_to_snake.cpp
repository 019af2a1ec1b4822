#include "tether/utils/camel_to_snake.h"

#include <re2/re2.h>

#include <string>
#include <unordered_map>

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

namespace {

// The names of one answer repeat in every element of its lists: each is converted once.
using Names = std::unordered_map<std::string, std::string>;

const std::string& converted(const std::string& key, Names& names) {
  auto it = names.find(key);
  if (it == names.end()) it = names.emplace(key, CamelToSnake(key)).first;
  return it->second;
}

json::Value convertDict(const json::Value& m, Names& names) {
  json::Value out = json::Value::object();
  if (!m.is_object()) return out;
  for (const auto& [key, value] : m.items()) {
    json::Value v;
    if (value.is_object()) {
      v = convertDict(value, names);
    } else if (value.is_array()) {
      v = json::Value::array();
      v.get_ref<json::Value::array_t&>().reserve(value.size());
      for (const auto& item : value) {
        v.push_back(item.is_object() ? convertDict(item, names) : item);
      }
    } else {
      v = value;
    }
    out[converted(key, names)] = std::move(v);
  }
  return out;
}

}  // namespace

json::Value CamelToSnakeDict(const json::Value& m) {
  Names names;
  return convertDict(m, names);
}

}  // namespace tether::utils
