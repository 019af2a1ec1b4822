#pragma once
// The commented config.yaml that `pacedeck init` writes: every key with its default and what it
// is for.

#include <string>

#include "tether/errors/errors.h"

namespace pacedeck::config {

// The file's text with `email` and `password` filled in (empty: left for the user to fill).
std::string Template(const std::string& email, const std::string& password);

// Writes `text` as a new file at `path`, mode 0600, creating missing directories with mode
// 0700; an existing file (or anything else at `path`) is never replaced.
tether::Status WriteNewConfig(const std::string& path, const std::string& text);

}  // namespace pacedeck::config
