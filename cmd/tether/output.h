#pragma once
// Writing a request's result as indented JSON, on standard output or into a file.

#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "tether/errors/errors.h"
#include "tether/utils/json.h"

namespace tether::cli {

// Writes one JSON value.
using JSONValueWriter = std::function<void(json::Writer&)>;

// The file gets the JSON without a final line break (mode 0644 when created, its contents
// replaced when it exists) and `out` the line "Results saved to <file>"; without a file `out`
// gets the JSON and one line break. The error carries the fatal message.
Status outputResult(const JSONValueWriter& data, const std::string& outputFile, std::ostream& out);
// The same for a text already written.
Status outputText(const std::string& text, const std::string& outputFile, std::ostream& out);

// Replaces the whole content of `path` in one step: a temporary file beside it is written,
// flushed and renamed over it, so a failure part-way leaves the old file as it was. A new file
// gets `mode` (before the umask), an existing one keeps its own. A link is followed to the file
// it names. A path that is not a regular file (a device, a pipe) is written in place.
Status writeWholeFile(const std::string& path, const std::string& content, unsigned mode);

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

}  // namespace tether::cli
