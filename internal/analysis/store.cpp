/*
 * Keeps each analysis as a file whose name is made from the activity ID. Load and Save first look
 * at what is on disk, refusing links and entries of the wrong kind; Load then reads up to a size
 * limit, and Save writes a temporary file and renames it into place. Trouble comes back as a
 * Storage failure with a readable detail, while an absent file is an empty optional. The store
 * holds only the folder's path, so each call sees the disk as it is.
 */
#include "internal/analysis/store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/analysis/limits.h"
#include "internal/analysis/text.h"
#include "internal/fsys/fsys.h"
#include "tether/utils/file_io.h"

namespace pacedeck::analysis {
namespace {

Failure storageFailure(std::string detail) {
  Failure f;
  f.problem = Problem::Storage;
  f.detail = std::move(detail);
  return f;
}

// Why the entry at `path` cannot be an analysis file, or nothing when it can (or is absent).
std::optional<std::string> unusable(const std::string& path) {
  struct stat st {};
  // lstat looks at a link itself, where stat would describe its target. Any lstat error counts as
  // "nothing wrong", not just absence; the open or write that follows reports it.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return fmt::format("{} is a link, not a file", path);
  if (S_ISDIR(st.st_mode)) return fmt::format("{} is a directory, not a file", path);
  if (!S_ISREG(st.st_mode)) return fmt::format("{} is not a regular file", path);
  return std::nullopt;
}

// The same for the folder of the analyses, which must be a real directory.
std::optional<std::string> unusableDir(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return fmt::format("{} is a link, not a directory", path);
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a directory", path);
  return std::nullopt;
}

}  // namespace

std::string EncodeID(const std::string& id) {
  // A "%" from the loop below is followed by two hex digits, so the lone one cannot clash. "%" is
  // itself encoded, which keeps different IDs apart: "." gives "%2E" and "%2E" gives "%252E".
  if (id.empty()) return "%";  // no ID encodes to a lone "%"
  std::string out;
  for (unsigned char c : id) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

AnalysisStore::AnalysisStore(std::string dataDir) : dir_(fsys::Join(dataDir, "analyses")) {}

std::string AnalysisStore::PathOf(const std::string& activityID) const {
  return fsys::Join(dir_, EncodeID(activityID) + ".md");
}

Result<std::optional<std::string>> AnalysisStore::Load(const std::string& activityID) const {
  if (auto why = unusableDir(dir_)) return Fail(storageFailure(*why));
  const std::string path = PathOf(activityID);
  if (auto why = unusable(path)) return Fail(storageFailure(*why));
  // The entry may change after the check above: O_NOFOLLOW refuses a link put there since, and
  // O_NONBLOCK keeps open from waiting on a pipe without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Also the case before the first Save, when the folder itself does not exist.
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(storageFailure(fsys::PathError("open", path, errno).Text()));
  }
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so it is copied first.
      const int e = errno;
      ::close(fd);
      return Fail(storageFailure(fsys::PathError("read", path, e).Text()));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // Checked after each read, so memory stays within the limit plus one buffer; a file of exactly
    // the limit is accepted.
    if (data.size() > kMaxAnswerBytes) {
      ::close(fd);
      return Fail(
          storageFailure(fmt::format("{} is larger than {} MB", path, kMaxAnswerBytes >> 20)));
    }
  }
  ::close(fd);
  return std::optional<std::string>(CleanText(data));
}

Result<void> AnalysisStore::Save(const std::string& activityID, const std::string& text) const {
  if (auto why = unusableDir(dir_)) return Fail(storageFailure(*why));
  if (auto st = fsys::MkdirAll(dir_, 0700); !st) return Fail(storageFailure(st.error().Text()));
  const std::string path = PathOf(activityID);
  // A rename would replace a link or a pipe at this path without complaint, so it has to be
  // refused beforehand.
  if (auto why = unusable(path)) return Fail(storageFailure(*why));

  // Exactly 0600 whatever the umask: an analysis says how its owner trains.
  auto tmp = tether::fileio::AtomicFile::Beside(path, 0600);
  // Each step runs only if the one before succeeded: Write needs the open temporary file, Commit a
  // complete write. `done` holds the first failure, with the step it happened in.
  auto done =
      tmp.and_then([&](tether::fileio::AtomicFile& f) { return f.Write(text); }).and_then([&] {
        return tmp->Commit(path);
      });
  if (!done) {
    // A failed rename concerns two paths, so both are named; other steps name one, with "open"
    // worded as "create".
    const auto& f = done.error();
    if (f.step == "rename") {
      return Fail(
          storageFailure(fmt::format("rename {} {}: {}", f.path, path, fsys::ErrnoText(f.err))));
    }
    return Fail(storageFailure(
        fsys::PathError(f.step == "open" ? "create" : f.step, f.path, f.err).Text()));
  }
  return {};
}

}  // namespace pacedeck::analysis
