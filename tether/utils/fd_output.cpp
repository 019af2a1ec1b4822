#include "tether/utils/fd_output.h"

#include <unistd.h>

#include <cstring>

#include "tether/utils/file_io.h"

namespace tether::fileio {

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

}  // namespace tether::fileio
