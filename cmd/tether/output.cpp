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

#include "tether/utils/file_io.h"

namespace tether::cli {
namespace {

using fileio::WriteAll;

// A device or a pipe named as the output file: written as it is, nothing to replace.
Status writeInPlace(const std::string& path, const std::string& content) {
  // Non-blocking open: a pipe without a reader fails at once instead of waiting for one.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(fileio::PathError("open", path, errno));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (int err = WriteAll(fd, content); err != 0) {
    (void)fileio::CloseFd(fd);
    return Fail(fileio::PathError("write", path, err));
  }
  if (int err = fileio::CloseFd(fd); err != 0) return Fail(fileio::PathError("close", path, err));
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
    if (S_ISDIR(st.st_mode)) return Fail(fileio::PathError("open", path, EISDIR));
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
  auto tmp = fileio::AtomicFile::Create(
      [&] { return fmt::format("{}/.tether-{}.tmp", dirOf(target), rd()); }, mode, 100);
  if (!tmp) return Fail(fileio::PathError("open", path, tmp.error().err));
  // Best effort: a file of another owner keeps our default mode.
  if (exists) (void)::fchmod(tmp->fd(), st.st_mode & 07777);
  auto done = tmp->Write(content).and_then([&] { return tmp->Commit(target); });
  if (!done) return Fail(fileio::PathError(done.error().step, path, done.error().err));
  return {};
}

Status outputResult(const JSONValueWriter& data, const std::string& outputFile, std::ostream& out) {
  // The writer has no failure of its own (values without a JSON form are written as null), so
  // there is no marshalling error to report here.
  json::Writer w(true);
  data(w);
  return outputText(w.Take(), outputFile, out);
}

Status outputText(const std::string& text, const std::string& outputFile, std::ostream& out) {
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

FdOutputBuffer::FdOutputBuffer(int fd)
    : fd_(fd), lineBuffered_(::isatty(fd) == 1), buf_(64 * 1024) {
  setp(buf_.data(), buf_.data() + buf_.size());
}

FdOutputBuffer::~FdOutputBuffer() { (void)drain(); }

bool FdOutputBuffer::drain() {
  const std::string_view pending(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(buf_.data(), buf_.data() + buf_.size());
  if (error_ != 0) return false;
  if (int err = WriteAll(fd_, pending); err != 0) {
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
    return fileio::ErrnoText(fdbuf->error());
  }
  return "write error";
}

}  // namespace tether::cli
