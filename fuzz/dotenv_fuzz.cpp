// The ".env" reader on arbitrary files: every entry it returns has a valid name, and a refused
// file is reported by line number and reason alone, never with the line's text (it may hold a
// password).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tether/credentials/dotenv.h"

namespace {

bool validName(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s.front())) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '.') return false;
  return true;
}

bool lineErrorText(std::string_view e) {
  if (e.substr(0, 5) != "line ") return false;
  e.remove_prefix(5);
  size_t digits = 0;
  while (digits < e.size() && e[digits] >= '0' && e[digits] <= '9') ++digits;
  if (digits == 0 || e.substr(digits, 2) != ": ") return false;
  e.remove_prefix(digits + 2);
  return e == "unterminated quoted value" || e == "unexpected text after quoted value" ||
         e == "expected KEY=value" || e == "invalid variable name";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = tether::credentials::ParseDotEnv(text);
  if (!entries) {
    if (!lineErrorText(entries.error().Text())) std::abort();
    return 0;
  }
  for (const auto& [key, value] : *entries) {
    if (!validName(key)) std::abort();
  }
  return 0;
}
