#include "tether/credentials/environment.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tether::credentials {
namespace {

// strerror's text in the lower-case style of the library's messages.
std::string reason(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

class processEnvironment final : public Environment {
 public:
  std::optional<std::string> Lookup(const std::string& key) const override {
    const char* v = std::getenv(key.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
  void Set(const std::string& key, const std::string& value) override {
    ::setenv(key.c_str(), value.c_str(), 1);
  }
};

class diskFileReader final : public FileReader {
 public:
  Result<std::string> ReadAll(const std::string& path) const override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(fmt::format("open {}: {}", path, reason(errno)));
    std::string out;
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return Fail(fmt::format("read {}: {}", path, reason(err)));
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
  }
};

}  // namespace

Environment& ProcessEnvironment() {
  static processEnvironment env;
  return env;
}

const FileReader& DiskFileReader() {
  static const diskFileReader reader;
  return reader;
}

}  // namespace tether::credentials
