#pragma once
// Small file-system helpers shared by the configuration and the activity store. The reads and
// the error texts are the library's file module's ("open /path: no such file or directory").

#include <sys/types.h>

#include <string>
#include <string_view>

#include "tether/errors/errors.h"
#include "tether/utils/file_io.h"

namespace pacedeck::fsys {

using tether::fileio::ErrnoText;
using tether::fileio::PathError;

// Creates `path` and any missing parents with `mode` (before the umask). An existing
// directory is accepted; an existing non-directory fails with "not a directory".
tether::Status MkdirAll(const std::string& path, mode_t mode);

// The whole content of the file at `path`.
inline tether::Result<std::string> ReadFile(const std::string& path) {
  return tether::fileio::ReadWholeFile(path);
}
using tether::fileio::ReadFileAt;

// `a` and `b` joined by one slash and cleaned lexically ("a/./b/" -> "a/b"); an empty `a`
// gives `b` alone.
std::string Join(std::string_view a, std::string_view b);
// Lexical clean: no doubled slashes, no "." parts, ".." folded, no trailing slash.
std::string Clean(std::string_view p);

}  // namespace pacedeck::fsys
