#include "tether/utils/form.h"

namespace tether::utils {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The offending escape in double quotes, with bytes that would not print shown as \xNN.
std::string quoteEscape(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      constexpr char kLowerHex[] = "0123456789abcdef";
      out += "\\x";
      out += kLowerHex[c >> 4];
      out += kLowerHex[c & 15];
    }
  }
  return out + "\"";
}

}  // namespace

std::string Get(const Values& v, const std::string& name) {
  auto it = v.find(name);
  if (it == v.end() || it->second.empty()) return {};
  return it->second.front();
}

std::string FormEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string FormEncode(const Values& v) {
  std::string out;
  for (const auto& [name, values] : v) {
    const std::string key = FormEscape(name);
    for (const auto& value : values) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += FormEscape(value);
    }
  }
  return out;
}

Result<std::string> FormUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
        return Fail("invalid URL escape " + quoteEscape(s.substr(i, 3)));
      }
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Result<Values> ParseForm(std::string_view s) {
  Values out;
  while (!s.empty()) {
    const size_t amp = s.find('&');
    std::string_view piece = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view{} : s.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    auto name = FormUnescape(piece.substr(0, eq));
    if (!name) return Fail(name.error());
    auto value =
        FormUnescape(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
    if (!value) return Fail(value.error());
    out[*name].push_back(std::move(*value));
  }
  return out;
}

}  // namespace tether::utils
