#pragma once
// The one place for whole-file reads and writes, atomic replacement and errno texts. Errors
// read like "open /path: no such file or directory": the step, the path, the errno's text.

#include <functional>
#include <string>
#include <string_view>

#include "tether/errors/errors.h"

namespace tether::fileio {

// strerror's text starting in lower case ("no such file or directory").
std::string ErrnoText(int err);
// "<op> <path>: <errno text>".
Error PathError(std::string_view op, std::string_view path, int err);

// Closes `fd` once (a close interrupted by a signal has still released it on Linux); 0 or the
// errno of the failed close.
int CloseFd(int fd);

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
// A regular file of at most 16 MiB (a session file); a pipe or a device is refused at once. The
// reads with other rules are in tether/utils/regular_file.h.
Result<std::string> ReadWholeFile(const std::string& path);

// Writes all of `data`, retrying short and interrupted writes; 0 or the errno of the failure.
int WriteAll(int fd, std::string_view data);

// Writes `data` as the whole file: created with `mode` when new, truncated when it exists. An
// existing file is given `mode` too, so a secret never stays readable by others.
Status WriteWholeFile(const std::string& path, std::string_view data, unsigned mode);

// A failed step of an atomic write: "open", "chmod", "write", "sync", "close" or "rename", the
// path it concerned (the temporary file) and the errno.
struct StepFailure {
  std::string_view step;
  std::string path;
  int err = 0;
  Error ToError() const { return PathError(step, path, err); }
};

// The name of a file being written for `target`: hidden, beside it, naming it and the process,
// ".<name>.tmp-<pid>-<n>" with <n> new on each call.
std::string TemporaryNameFor(const std::string& target);

// A new file beside its target, written, flushed to disk and renamed over the target, so a
// reader sees the old content or the new one, never part. Removed again unless committed.
class AtomicFile {
 public:
  // Creates the file `path()` exclusively with `mode` (never through a link), asking for a new
  // path after a clash, at most `attempts` times; the last clash fails with EEXIST. The path
  // belongs beside the target: a rename does not cross file systems.
  static tl::expected<AtomicFile, StepFailure> Create(const std::function<std::string()>& path,
                                                      unsigned mode, int attempts);
  // The same under the one temporary name beside `target` (TemporaryNameFor), given exactly
  // `mode` whatever the umask.
  static tl::expected<AtomicFile, StepFailure> Beside(const std::string& target, unsigned mode);
  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  tl::expected<void, StepFailure> Write(std::string_view data);
  // Flushes, closes and renames the file to `target`.
  tl::expected<void, StepFailure> Commit(const std::string& target);

 private:
  AtomicFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  bool committed_ = false;
};

// Replaces `path` as a whole through an AtomicFile beside it: a reader sees the old file or the
// new one, and a link planted at `path` is replaced rather than followed. Errors name `path`
// (the temporary name means nothing to a user); a directory at `path` is "is a directory".
Status WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode);

}  // namespace tether::fileio
