#include "tether/utils/regular_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "tether/utils/file_io.h"

namespace tether::utils {
namespace {

using fileio::ErrnoText;

Error pathError(std::string_view op, std::string_view name, std::string_view why) {
  return Error::New(fmt::format("{} {}: {}", op, name, why));
}

Error tooLarge(std::string_view name, size_t max) {
  return pathError("read", name, fmt::format("file too large (more than {} bytes)", max));
}

// Reads `fd` (closed here) into `buf` from its start; the number of bytes.
Result<size_t> readInto(int fd, const std::string& name, const ReadRules& rules, std::string& buf) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(pathError("read", name, ErrnoText(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(
        pathError("read", name, S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : "not a regular file"));
  }
  if (static_cast<uint64_t>(st.st_size) > rules.maxBytes) {
    ::close(fd);
    return Fail(tooLarge(name, rules.maxBytes));
  }
  // Room for one byte more than the file had: a file that grows past the cap is caught.
  const size_t want = static_cast<size_t>(st.st_size) + 1;
  if (buf.size() < want) buf.resize(std::max(want, std::min<size_t>(rules.maxBytes + 1, 512)));
  size_t len = 0;
  for (;;) {
    if (len == buf.size()) {
      if (len > rules.maxBytes) break;
      buf.resize(std::min(buf.size() * 2, rules.maxBytes + 1));
    }
    const ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(pathError("read", name, ErrnoText(err)));
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  if (len > rules.maxBytes) return Fail(tooLarge(name, rules.maxBytes));
  return len;
}

Result<int> openRegular(int dirfd, const std::string& name, const ReadRules& rules) {
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!rules.followLinks) flags |= O_NOFOLLOW;
  const int fd = ::openat(dirfd, name.c_str(), flags);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP && !rules.followLinks)
      return Fail(pathError("open", name, "is a symbolic link"));
    return Fail(pathError("open", name, ErrnoText(err)));
  }
  return fd;
}

}  // namespace

Result<std::string_view> ReadRegularFileAt(int dirfd, const std::string& name,
                                           const ReadRules& rules, std::string& buf) {
  auto fd = openRegular(dirfd, name, rules);
  if (!fd) return Fail(fd.error());
  auto len = readInto(*fd, name, rules, buf);
  if (!len) return Fail(len.error());
  return std::string_view(buf.data(), *len);
}

Result<std::string> ReadRegularFileAt(int dirfd, const std::string& name, const ReadRules& rules) {
  std::string buf;
  auto view = ReadRegularFileAt(dirfd, name, rules, buf);
  if (!view) return Fail(view.error());
  buf.resize(view->size());
  return buf;
}

Result<std::string> ReadRegularFile(const std::string& path, const ReadRules& rules) {
  return ReadRegularFileAt(AT_FDCWD, path, rules);
}

}  // namespace tether::utils
