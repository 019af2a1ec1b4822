#pragma once
// Small file-system helpers shared by the configuration and the activity store. The reads and
// the error texts are the library's file module's ("open /path: no such file or directory").

#include <sys/types.h>

#include <string>
#include <string_view>

#include "tether/errors/errors.h"
#include "tether/utils/file_io.h"
#include "tether/utils/regular_file.h"

namespace pacedeck::fsys {

using tether::fileio::ErrnoText;
using tether::fileio::PathError;

// Creates `path` and any missing parents with `mode` (before the umask). An existing
// directory is accepted; an existing non-directory fails with "not a directory".
tether::Status MkdirAll(const std::string& path, mode_t mode);

// The whole content of the file at `path`, which must be a regular file within the rules' size
// (see tether/utils/regular_file.h); a pipe or a device is refused, never waited on.
tether::Result<std::string> ReadFile(const std::string& path,
                                     const tether::utils::ReadRules& rules = {});
// The same for `name` inside the open directory `dirfd`, which spares the lookup of the
// directory's own path for every file of a listing.
tether::Result<std::string> ReadFileAt(int dirfd, const std::string& name,
                                       const tether::utils::ReadRules& rules = {});
// The same into `buf`, which keeps its storage for the next file: a listing read file by file
// costs no allocation per file. The view is valid until `buf` changes.
tether::Result<std::string_view> ReadFileAt(int dirfd, const std::string& name, std::string& buf,
                                            const tether::utils::ReadRules& rules = {});

// `a` and `b` joined by one slash and cleaned lexically ("a/./b/" -> "a/b"); an empty `a`
// gives `b` alone.
std::string Join(std::string_view a, std::string_view b);
// Lexical clean: no doubled slashes, no "." parts, ".." folded, no trailing slash.
std::string Clean(std::string_view p);

}  // namespace pacedeck::fsys
