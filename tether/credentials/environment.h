#pragma once
// Seams for the process environment and for reading a whole file, so the credentials reader
// can be tested without touching the real environment or the working directory.

#include <optional>
#include <string>

#include "tether/errors/errors.h"
#include "tether/utils/settings.h"

namespace tether::credentials {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value of `key`, or nothing when it is not set at all (an empty value counts as set).
  virtual std::optional<std::string> Lookup(const std::string& key) const = 0;
  virtual void Set(const std::string& key, const std::string& value) = 0;
};

// The real process environment.
Environment& ProcessEnvironment();

// `env` as the lookup the library's settings are read from; `env` must outlive it.
utils::Environment LookupIn(const Environment& env);

class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual Result<std::string> ReadAll(const std::string& path) const = 0;
};

// Reads from the file system; errors read like "open .env: No such file or directory".
const FileReader& DiskFileReader();

}  // namespace tether::credentials
