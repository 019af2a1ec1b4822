#include "cmd/tether/output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tether/utils/file_io.h"

namespace tether::cli {
namespace {

using fileio::WriteAll;

// A device or a pipe named as the output file: written as it is, nothing to replace.
Status writeInPlace(const std::string& path, const std::string& content) {
  // Non-blocking open: a pipe without a reader fails at once instead of waiting for one.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(fileio::PathError("open", path, errno));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (int err = WriteAll(fd, content); err != 0) {
    (void)fileio::CloseFd(fd);
    return Fail(fileio::PathError("write", path, err));
  }
  if (int err = fileio::CloseFd(fd); err != 0) return Fail(fileio::PathError("close", path, err));
  return {};
}

}  // namespace

Status writeWholeFile(const std::string& path, const std::string& content, unsigned mode) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return Fail(fileio::PathError("open", path, EISDIR));
    return writeInPlace(path, content);
  }
  // The file a link names is the one replaced, as writing through the link would have.
  std::string target = path;
  struct stat lst {};
  if (exists && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }

  // Under the umask, as a file the shell writes.
  auto tmp = fileio::AtomicFile::Create([&] { return fileio::TemporaryNameFor(target); }, mode, 8);
  if (!tmp) return Fail(fileio::PathError("open", path, tmp.error().err));
  // Best effort: a file of another owner keeps our default mode.
  if (exists) (void)::fchmod(tmp->fd(), st.st_mode & 07777);
  auto done = tmp->Write(content).and_then([&] { return tmp->Commit(target); });
  if (!done) return Fail(fileio::PathError(done.error().step, path, done.error().err));
  return {};
}

Status outputResult(const JSONValueWriter& data, const std::string& outputFile, std::ostream& out) {
  // The writer has no failure of its own (values without a JSON form are written as null), so
  // there is no marshalling error to report here.
  json::Writer w(true);
  data(w);
  return outputText(w.Take(), outputFile, out);
}

Status outputText(const std::string& text, const std::string& outputFile, std::ostream& out) {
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
