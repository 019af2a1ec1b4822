/*
 * Creates directories, reads files and tidies paths. The read functions pass the caller's rules on
 * to the tether library. Clean and Join work on the text alone, so a/../b becomes b even where a
 * is a symbolic link.
 */
#include "internal/fsys/fsys.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace pacedeck::fsys {

tether::Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  // Follows links, so a link to a directory is accepted.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return tether::Fail(PathError("mkdir", path, ENOTDIR));
  }
  // Create the parent first; a path made only of slashes or a single component has none.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // The root is not tried as a parent: /a has its slash at 0.
  if (auto slash = p.rfind('/'); slash != std::string_view::npos && slash > 0) {
    std::string parent(p.substr(0, slash));
    // For plain/sub with plain a regular file, this call fails and the error names plain.
    if (auto st_parent = MkdirAll(parent, mode); !st_parent) return st_parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved first, as lstat may overwrite errno.
    const int err = errno;
    // Lost a race with another creator, or the path ended in "." or "..".
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return tether::Fail(PathError("mkdir", path, err));
  }
  return {};
}

tether::Result<std::string> ReadFile(const std::string& path,
                                     const tether::utils::ReadRules& rules) {
  return tether::utils::ReadRegularFile(path, rules);
}

tether::Result<std::string> ReadFileAt(int dirfd, const std::string& name,
                                       const tether::utils::ReadRules& rules) {
  return tether::utils::ReadRegularFileAt(dirfd, name, rules);
}

tether::Result<std::string_view> ReadFileAt(int dirfd, const std::string& name, std::string& buf,
                                            const tether::utils::ReadRules& rules) {
  return tether::utils::ReadRegularFileAt(dirfd, name, rules, buf);
}

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  // Normalizing keeps a trailing slash, which the loop then removes, except from the root.
  std::string s = std::filesystem::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  // A leading slash in b does not restart the path: /a and /b give /a/b.
  std::string s(a);
  s += '/';
  s += b;
  return Clean(s);
}

}  // namespace pacedeck::fsys
