#include "cmd/tether/output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace tether::cli {
namespace {

// strerror's text in the lower-case style of the library's messages.
std::string reason(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// A device or a pipe named as the output file: written as it is, nothing to replace.
Status writeInPlace(const std::string& path, const std::string& content) {
  // Non-blocking open: a pipe without a reader fails at once instead of waiting for one.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, reason(errno)));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (int err = writeAll(fd, content); err != 0) {
    ::close(fd);
    return Fail(fmt::format("write {}: {}", path, reason(err)));
  }
  if (::close(fd) != 0) return Fail(fmt::format("close {}: {}", path, reason(errno)));
  return {};
}

std::string dirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Status writeWholeFile(const std::string& path, const std::string& content, unsigned mode) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return Fail(fmt::format("open {}: {}", path, reason(EISDIR)));
    return writeInPlace(path, content);
  }
  // The file a link names is the one replaced, as writing through the link would have.
  std::string target = path;
  struct stat lst {};
  if (exists && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }

  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = fmt::format("{}/.tether-{}.tmp", dirOf(target), rd());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) return Fail(fmt::format("open {}: {}", path, reason(errno)));
  }
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, reason(EEXIST)));
  const auto failWith = [&](std::string_view op, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(fmt::format("{} {}: {}", op, path, reason(err)));
  };
  // Best effort: a file of another owner keeps our default mode.
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);
  if (int err = writeAll(fd, content); err != 0) return failWith("write", err);
  if (::fsync(fd) != 0) return failWith("sync", errno);
  const int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return failWith("close", errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failWith("rename", errno);
  return {};
}

Status outputResult(const JSONValueWriter& data, const std::string& outputFile, std::ostream& out) {
  // The writer has no failure of its own (values without a JSON form are written as null), so
  // there is no marshalling error to report here.
  json::Writer w(true);
  data(w);
  std::string text = w.Take();
  if (!outputFile.empty()) {
    if (auto st = writeWholeFile(outputFile, text, 0644); !st) {
      return Fail(Error::Wrap("Failed to write output file: ", st.error()));
    }
    out << "Results saved to " << outputFile << "\n";
    return {};
  }
  out << text << "\n";
  return {};
}

FdOutputBuffer::FdOutputBuffer(int fd) : fd_(fd), lineBuffered_(::isatty(fd) == 1), buf_(64 * 1024) {
  setp(buf_.data(), buf_.data() + buf_.size());
}

FdOutputBuffer::~FdOutputBuffer() { (void)drain(); }

bool FdOutputBuffer::drain() {
  const std::string_view pending(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(buf_.data(), buf_.data() + buf_.size());
  if (error_ != 0) return false;
  if (int err = writeAll(fd_, pending); err != 0) {
    error_ = err;
    return false;
  }
  return true;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize FdOutputBuffer::xsputn(const char* s, std::streamsize n) {
  const std::streamsize done = std::streambuf::xsputn(s, n);
  if (lineBuffered_ && std::memchr(s, '\n', static_cast<size_t>(n)) != nullptr) (void)drain();
  return done;
}

int FdOutputBuffer::sync() { return drain() ? 0 : -1; }

std::string outputFailure(std::ostream& out) {
  out.flush();
  if (!out.fail()) return {};
  if (const auto* fdbuf = dynamic_cast<const FdOutputBuffer*>(out.rdbuf());
      fdbuf != nullptr && fdbuf->error() != 0) {
    return reason(fdbuf->error());
  }
  return "write error";
}

}  // namespace tether::cli
