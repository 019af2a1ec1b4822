#pragma once
// Whole-file reads and writes for the client, with errors that name the step and the path.

#include <string>
#include <string_view>

#include "tether/errors/errors.h"

namespace tether::client {

// An open file descriptor, closed on every path.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }
  // Hands the descriptor over; the handle no longer closes it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// "open <path>: <reason>" on failure.
Result<FileHandle> OpenForReading(const std::string& path);
// Reads to the end; "read <path>: <reason>" on failure (a directory fails here).
Result<std::string> ReadAll(const FileHandle& file, const std::string& path);
// A regular file of at most 16 MiB (a session file); a pipe or a device is refused at once.
Result<std::string> ReadWholeFile(const std::string& path);

// Writes `data` as the whole file: created with `mode` when new, truncated when it exists. An
// existing file is given `mode` too, so a secret never stays readable by others.
Status WriteWholeFile(const std::string& path, std::string_view data, unsigned mode);

}  // namespace tether::client
