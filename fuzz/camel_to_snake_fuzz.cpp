// Key conversion on arbitrary JSON: every converted level holds only names without ASCII
// capitals, and converting the result again changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tether/utils/camel_to_snake.h"

namespace {

bool noCapitals(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

// Objects, their objects and the objects directly inside their arrays are converted.
bool converted(const tether::json::Value& obj) {
  for (const auto& [key, value] : obj.items()) {
    if (!noCapitals(key)) return false;
    if (value.is_object() && !converted(value)) return false;
    if (value.is_array()) {
      for (const auto& item : value)
        if (item.is_object() && !converted(item)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tether;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)utils::CamelToSnake(body);
  auto v = json::ParseFirst(body);
  if (!v) return 0;
  const json::Value once = utils::CamelToSnakeDict(*v);
  if (!once.is_object() || !converted(once)) std::abort();
  if (!v->is_object() && !once.empty()) std::abort();
  if (utils::CamelToSnakeDict(once) != once) std::abort();
  return 0;
}
