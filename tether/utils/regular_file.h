#pragma once
// Reading a file that must be a plain file of a bounded size: a pipe, a device or a link where
// none belongs is refused at once instead of being waited on or read without end.

#include <cstddef>
#include <string>
#include <string_view>

#include "tether/errors/errors.h"

namespace tether::utils {

struct ReadRules {
  size_t maxBytes = size_t{64} << 20;
  // False where a link makes no sense (a file of our own in a directory of our own).
  bool followLinks = true;
};

// The whole content of `name`, relative to `dirfd` (AT_FDCWD for a path). Errors read
// "open <name>: is a symbolic link", "read <name>: not a regular file", "read <name>: file too
// large (<n> bytes, at most <max>)" or "<op> <name>: <errno text>".
Result<std::string> ReadRegularFileAt(int dirfd, const std::string& name, const ReadRules& rules);
Result<std::string> ReadRegularFile(const std::string& path, const ReadRules& rules);

// The same into `buf`, which keeps its storage for the next file; the view is valid until
// `buf` changes.
Result<std::string_view> ReadRegularFileAt(int dirfd, const std::string& name,
                                           const ReadRules& rules, std::string& buf);

}  // namespace tether::utils
