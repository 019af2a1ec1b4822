#include "cmd/tether/output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tether::cli {
namespace {

// strerror's text in the lower-case style of the library's messages.
std::string reason(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

Status writeWholeFile(const std::string& path, const std::string& content, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, reason(errno)));
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Fail(fmt::format("write {}: {}", path, reason(err)));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Fail(fmt::format("close {}: {}", path, reason(errno)));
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

}  // namespace tether::cli
