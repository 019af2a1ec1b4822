#include "tether/credentials/environment.h"

#include <cstdlib>
#include <string>

#include "tether/utils/regular_file.h"

namespace tether::credentials {
namespace {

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
    // A ".env" is a few lines; a link to it is the user's own choice.
    return utils::ReadRegularFile(path, {.maxBytes = size_t{1} << 20, .followLinks = true});
  }
};

}  // namespace

Environment& ProcessEnvironment() {
  static processEnvironment env;
  return env;
}

utils::Environment LookupIn(const Environment& env) {
  return [&env](std::string_view name) { return env.Lookup(std::string(name)); };
}

const FileReader& DiskFileReader() {
  static const diskFileReader reader;
  return reader;
}

}  // namespace tether::credentials
