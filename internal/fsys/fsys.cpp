#include "internal/fsys/fsys.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace pacedeck::fsys {

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be `buf`.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

tether::Error PathError(std::string_view op, std::string_view path, int err) {
  return tether::Error::New(fmt::format("{} {}: {}", op, path, ErrnoText(err)));
}

tether::Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return tether::Fail(PathError("mkdir", path, ENOTDIR));
  }
  // Create the parent first; a path made only of slashes or a single component has none.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (auto slash = p.rfind('/'); slash != std::string_view::npos && slash > 0) {
    std::string parent(p.substr(0, slash));
    if (auto st_parent = MkdirAll(parent, mode); !st_parent) return st_parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Lost a race with another creator, or the path ended in "." or "..".
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return tether::Fail(PathError("mkdir", path, err));
  }
  return {};
}

namespace {

tether::Result<std::string> readAll(int fd, const std::string& path) {
  // Read straight into the result: one allocation for a file whose size fstat tells.
  struct stat st {};
  size_t cap = 512;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) cap = static_cast<size_t>(st.st_size) + 1;
  std::string out(cap, '\0');
  size_t len = 0;
  for (;;) {
    if (len == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return tether::Fail(PathError("read", path, err));
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(len);
  return out;
}

}  // namespace

tether::Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tether::Fail(PathError("open", path, errno));
  return readAll(fd, path);
}

tether::Result<std::string> ReadFileAt(int dirfd, const std::string& name) {
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tether::Fail(PathError("open", name, errno));
  return readAll(fd, name);
}

tether::Result<std::string_view> ReadFileAt(int dirfd, const std::string& name,
                                            std::string& buf) {
  constexpr size_t kInitial = 16 * 1024;
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tether::Fail(PathError("open", name, errno));
  if (buf.size() < kInitial) buf.resize(kInitial);
  size_t len = 0;
  for (;;) {
    if (len == buf.size()) buf.resize(buf.size() * 2);
    const ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return tether::Fail(PathError("read", name, err));
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  return std::string_view(buf.data(), len);
}

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  std::string s = std::filesystem::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string s(a);
  s += '/';
  s += b;
  return Clean(s);
}

}  // namespace pacedeck::fsys
