#include "tether/credentials/dotenv.h"

#include <fmt/format.h>

#include <set>

namespace tether::credentials {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool validName(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s.front())) return false;
  for (char c : s) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '.') return false;
  }
  return true;
}

Error lineError(int line, std::string_view what) {
  return Error::New(fmt::format("line {}: {}", line, what));
}

// After a closing quote only blanks and a comment may follow.
bool onlyComment(std::string_view rest) {
  rest = trim(rest);
  return rest.empty() || rest.front() == '#';
}

Result<std::string> parseValue(std::string_view raw, int line) {
  std::string_view v = trim(raw);
  if (v.empty()) return std::string();
  if (v.front() == '\'') {
    auto close = v.find('\'', 1);
    if (close == std::string_view::npos) return Fail(lineError(line, "unterminated quoted value"));
    if (!onlyComment(v.substr(close + 1))) {
      return Fail(lineError(line, "unexpected text after quoted value"));
    }
    return std::string(v.substr(1, close - 1));
  }
  if (v.front() == '"') {
    std::string out;
    for (size_t i = 1; i < v.size(); ++i) {
      char c = v[i];
      if (c == '"') {
        if (!onlyComment(v.substr(i + 1))) {
          return Fail(lineError(line, "unexpected text after quoted value"));
        }
        return out;
      }
      if (c == '\\' && i + 1 < v.size()) {
        char e = v[++i];
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case '"':
          case '\\':
          case '$':
            out += e;
            break;
          default:
            out += '\\';
            out += e;
        }
        continue;
      }
      out += c;
    }
    return Fail(lineError(line, "unterminated quoted value"));
  }
  // Unquoted: a "#" after a blank starts a comment; a "#" inside a word is kept.
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '#' && isBlank(v[i - 1])) {
      v = trim(v.substr(0, i));
      break;
    }
  }
  return std::string(v);
}

}  // namespace

Result<EnvEntries> ParseDotEnv(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  EnvEntries out;
  int line_no = 0;
  while (!text.empty()) {
    ++line_no;
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);

    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, 6) == "export" && line.size() > 6 && isBlank(line[6])) {
      line = trim(line.substr(6));
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return Fail(lineError(line_no, "expected KEY=value"));
    std::string_view key = trim(line.substr(0, eq));
    if (!validName(key)) return Fail(lineError(line_no, "invalid variable name"));
    auto value = parseValue(line.substr(eq + 1), line_no);
    if (!value) return Fail(value.error());
    out.emplace_back(std::string(key), std::move(*value));
  }
  return out;
}

Status LoadDotEnv(const std::string& path, Environment& env, const FileReader& files) {
  auto text = files.ReadAll(path);
  if (!text) return Fail(text.error());
  auto entries = ParseDotEnv(*text);
  if (!entries) return Fail(entries.error());
  // Keys set before the file was read win over it, however often the file names them.
  std::set<std::string> preset;
  for (const auto& [key, value] : *entries) {
    if (env.Lookup(key)) preset.insert(key);
  }
  for (const auto& [key, value] : *entries) {
    if (!preset.contains(key)) env.Set(key, value);
  }
  return {};
}

}  // namespace tether::credentials
