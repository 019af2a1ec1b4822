#pragma once
// Reader of ".env" files: KEY=value lines, with blank lines, "#" comments, an optional
// "export " prefix, single-quoted (literal) and double-quoted (escapes) values, and an
// unquoted value's trailing " # comment" dropped.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tether/credentials/environment.h"
#include "tether/errors/errors.h"

namespace tether::credentials {

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// The entries in file order. A line that is not a comment and holds no "=" or an invalid name
// fails the whole file; error texts give the line number only, never the line's text, since
// it may hold a password.
Result<EnvEntries> ParseDotEnv(std::string_view text);

// Reads `path` and sets each entry in `env` unless its key is already set there, so the
// environment wins. Within the file, a later line for the same key wins.
Status LoadDotEnv(const std::string& path, Environment& env, const FileReader& files);

}  // namespace tether::credentials
