// The store's quick number reading on arbitrary bytes, right at the end of the input and with
// room behind it: whenever it answers, the extent is one JSON number and the value is the one
// the full conversion gives (integers through their 64-bit value, as the generic reader makes
// them).
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/activity/decimal.h"

namespace {

// The length of the JSON number at the front of s, 0 when there is none.
size_t numberLength(const std::string& s) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return 0;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

double reference(const std::string& t) {
  if (t.find_first_of(".eE") == std::string::npos) {
    const char* last = t.data() + t.size();
    int64_t i = 0;
    if (auto r = std::from_chars(t.data(), last, i); r.ec == std::errc() && r.ptr == last)
      return static_cast<double>(i);
    uint64_t u = 0;
    if (auto r = std::from_chars(t.data(), last, u); r.ec == std::errc() && r.ptr == last)
      return static_cast<double>(u);
  }
  return std::strtod(t.c_str(), nullptr);
}

void check(const char* begin, const char* end) {
  double v = 0;
  const char* next = pacedeck::models::decimal::ReadNumber(begin, end, v);
  if (next == nullptr) return;
  const std::string text(begin, end);
  const size_t length = numberLength(text);
  if (length == 0 || static_cast<size_t>(next - begin) != length) std::abort();
  if (std::bit_cast<uint64_t>(v) != std::bit_cast<uint64_t>(reference(text.substr(0, length))))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  check(text, text + size);
  std::string roomy(text, size);
  roomy.append(64, ',');
  check(roomy.data(), roomy.data() + roomy.size());
  return 0;
}
