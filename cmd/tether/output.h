#pragma once
// Writing a request's result as indented JSON, on standard output or into a file.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tether/errors/errors.h"
#include "tether/utils/fd_output.h"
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

// Shared with pacedeck, which reports its output failures the same way.
using fileio::FdOutputBuffer;
using fileio::outputFailure;

}  // namespace tether::cli
