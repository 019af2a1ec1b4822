#include "tether/utils/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "tether/utils/regular_file.h"

namespace tether::fileio {
namespace {

constexpr size_t kInitialBuffer = 16 * 1024;

// Reads `fd` to its end into `out` from offset 0, growing it as needed; the length read or
// the errno of the failure (negated).
ssize_t readInto(int fd, std::string& out) {
  size_t len = 0;
  for (;;) {
    if (len == out.size()) out.resize(out.empty() ? kInitialBuffer : out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) return static_cast<ssize_t>(len);
    len += static_cast<size_t>(n);
  }
}

Result<std::string> readAll(int fd, const std::string& path) {
  // Read straight into the result: one allocation for a file whose size fstat tells.
  struct stat st {};
  size_t cap = 512;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) cap = static_cast<size_t>(st.st_size) + 1;
  std::string out(cap, '\0');
  const ssize_t n = readInto(fd, out);
  if (n < 0) return Fail(PathError("read", path, static_cast<int>(-n)));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be `buf`.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  return Error::New(fmt::format("{} {}: {}", op, path, ErrnoText(err)));
}

int CloseFd(int fd) { return ::close(fd) == 0 ? 0 : errno; }

FileHandle::~FileHandle() {
  if (fd_ >= 0) (void)CloseFd(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) (void)CloseFd(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Result<FileHandle> OpenForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return FileHandle(fd);
}

Result<std::string> ReadAll(const FileHandle& file, const std::string& path) {
  return readAll(file.fd(), path);
}

Result<std::string> ReadWholeFile(const std::string& path) {
  // What is read whole here is a session file: kilobytes of tokens, far below the cap.
  return utils::ReadRegularFile(path, {.maxBytes = size_t{16} << 20, .followLinks = true});
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: retrying would spin
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Status WriteWholeFile(const std::string& path, std::string_view data, unsigned mode) {
  FileHandle f(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (f.fd() < 0) return Fail(PathError("open", path, errno));
  // Best effort: a file of another owner that we may write but not change stays as it is.
  (void)::fchmod(f.fd(), static_cast<mode_t>(mode));
  if (int err = WriteAll(f.fd(), data); err != 0) return Fail(PathError("write", path, err));
  if (int err = CloseFd(f.Release()); err != 0) return Fail(PathError("close", path, err));
  return {};
}

tl::expected<AtomicFile, StepFailure> AtomicFile::Create(
    const std::function<std::string()>& pathFor, unsigned mode, int attempts) {
  std::string path;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    path = pathFor();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd >= 0) return AtomicFile(fd, std::move(path));
    if (errno != EEXIST) return tl::unexpected(StepFailure{"open", std::move(path), errno});
  }
  return tl::unexpected(StepFailure{"open", std::move(path), EEXIST});
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), committed_(o.committed_) {
  o.fd_ = -1;
  o.committed_ = true;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) (void)CloseFd(fd_);
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

tl::expected<void, StepFailure> AtomicFile::Write(std::string_view data) {
  if (int err = WriteAll(fd_, data); err != 0)
    return tl::unexpected(StepFailure{"write", path_, err});
  return {};
}

tl::expected<void, StepFailure> AtomicFile::Commit(const std::string& target) {
  if (::fsync(fd_) != 0) return tl::unexpected(StepFailure{"sync", path_, errno});
  const int fd = fd_;
  fd_ = -1;  // released by close whatever it returns
  if (int err = CloseFd(fd); err != 0) return tl::unexpected(StepFailure{"close", path_, err});
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return tl::unexpected(StepFailure{"rename", path_, errno});
  }
  committed_ = true;
  return {};
}

std::string TemporaryNameFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

tl::expected<AtomicFile, StepFailure> AtomicFile::Beside(const std::string& target, unsigned mode) {
  auto tmp = Create([&] { return TemporaryNameFor(target); }, mode, 8);
  if (!tmp) return tmp;
  // Created under the umask; the mode asked for is the one a secret needs.
  if (::fchmod(tmp->fd(), static_cast<mode_t>(mode)) != 0) {
    return tl::unexpected(StepFailure{"chmod", tmp->path(), errno});
  }
  return tmp;
}

Status WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail(PathError("open", path, EISDIR));
  }
  auto tmp = AtomicFile::Beside(path, mode);
  if (!tmp) return Fail(PathError(tmp.error().step, path, tmp.error().err));
  if (auto w = tmp->Write(data); !w) return Fail(PathError(w.error().step, path, w.error().err));
  if (auto c = tmp->Commit(path); !c) return Fail(PathError(c.error().step, path, c.error().err));
  return {};
}

}  // namespace tether::fileio
