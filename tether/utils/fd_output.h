#pragma once
// Standard output as a stream that knows why a write failed, for programs that must end with a
// failure when their result never reached its reader.

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace tether::fileio {

// A stream buffer on a file descriptor that remembers why its first write failed, so that a
// full disk or a closed pipe reads as its own reason.
class FdOutputBuffer : public std::streambuf {
 public:
  explicit FdOutputBuffer(int fd);
  ~FdOutputBuffer() override;
  FdOutputBuffer(const FdOutputBuffer&) = delete;
  FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;
  // The errno of the first failed write; 0 while none failed.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  int fd_;
  bool lineBuffered_;  // a terminal sees each line as it is written
  int error_ = 0;
  std::vector<char> buf_;
};

// Empty when everything written to `out` reached its destination; else the reason, such as
// "no space left on device".
std::string outputFailure(std::ostream& out);

}  // namespace tether::fileio
