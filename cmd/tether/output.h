#pragma once
// Writing a request's result as indented JSON, on standard output or into a file.

#include <functional>
#include <ostream>
#include <string>

#include "tether/errors/errors.h"
#include "tether/utils/json.h"

namespace tether::cli {

// Writes one JSON value.
using JSONValueWriter = std::function<void(json::Writer&)>;

// The file gets the JSON without a final line break (mode 0644 when created, its contents
// replaced when it exists) and `out` the line "Results saved to <file>"; without a file `out`
// gets the JSON and one line break. The error carries the fatal message.
Status outputResult(const JSONValueWriter& data, const std::string& outputFile, std::ostream& out);

// Replaces the whole content of `path`, creating it with `mode` (before the umask).
Status writeWholeFile(const std::string& path, const std::string& content, unsigned mode);

}  // namespace tether::cli
