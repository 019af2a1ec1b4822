#include "tether/client/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "tether/utils/regular_file.h"

namespace tether::client {
namespace {

// strerror's text in the lower-case style of the library's messages.
std::string Reason(int err) {
  char buf[256];
  std::string s = strerror_r(err, buf, sizeof buf);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Error OSError(std::string_view op, const std::string& path, int err) {
  return Error::New(std::string(op) + " " + path + ": " + Reason(err));
}

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Result<FileHandle> OpenForReading(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OSError("open", path, errno));
  return FileHandle(fd);
}

Result<std::string> ReadAll(const FileHandle& file, const std::string& path) {
  std::string out;
  struct stat st {};
  if (fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  while (true) {
    ssize_t n = read(file.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OSError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  // What is read whole here is a session file: kilobytes of tokens, far below the cap.
  return utils::ReadRegularFile(path, {.maxBytes = size_t{16} << 20, .followLinks = true});
}

Status WriteWholeFile(const std::string& path, std::string_view data, unsigned mode) {
  FileHandle f(
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (f.fd() < 0) return Fail(OSError("open", path, errno));
  // Best effort: a file of another owner that we may write but not change stays as it is.
  (void)fchmod(f.fd(), static_cast<mode_t>(mode));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(f.fd(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OSError("write", path, errno));
    }
    done += static_cast<size_t>(n);
  }
  if (close(f.Release()) != 0) return Fail(OSError("close", path, errno));
  return {};
}

}  // namespace tether::client
