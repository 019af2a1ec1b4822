#include "internal/storage/activities.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <optional>
#include <random>

#include "internal/fsys/fsys.h"
#include "tether/utils/printable.h"

namespace pacedeck::storage {

using models::Activity;
using tether::Error;
using tether::Fail;
using tether::Result;
using tether::Status;

namespace {

constexpr int kTempAttempts = 10000;
constexpr size_t kDefaultNameMax = 255;
constexpr std::string_view kExt = ".json";
constexpr std::string_view kTempPrefix = "tmp-";
// A stored activity is a few kilobytes, its series a few megabytes at most; the files are ours,
// so a link among them was put there by someone else.
constexpr tether::utils::ReadRules kActivityRead{.maxBytes = size_t{64} << 20,
                                                 .followLinks = false};
// A save holds its temporary file locked from creation to rename; the age covers the moments
// before the lock is taken and after it is let go.
constexpr int64_t kStaleTempSeconds = 5;

uint32_t systemRandom() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<uint32_t>(engine());
}

// The longest prefix of `s` of at most `max` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  // A valid sequence has at most three continuation bytes.
  for (int i = 0; i < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++i) --n;
  return s.substr(0, n);
}

size_t nameMax(const std::string& dir) {
  const long v = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return v > 32 && v < static_cast<long>(kDefaultNameMax) ? static_cast<size_t>(v)
                                                          : kDefaultNameMax;
}

// The activity stored at `path`, if it holds a readable one.
std::optional<Activity> storedAt(const std::string& path) {
  auto a = loadActivity(path);
  if (!a) return std::nullopt;
  return std::move(*a);
}

}  // namespace

namespace {

// What names were made of before control characters were replaced too.
std::string reservedToHyphen(std::string out) {
  for (char& c : out) {
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
      case ' ':
      case '\0':
        c = '-';
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace

std::string sanitizeFilename(std::string_view name) {
  return reservedToHyphen(tether::utils::ReplaceControls(name, "-"));
}

std::string fileName(const tether::types::Time& date, std::string_view name,
                     std::string_view suffix, size_t max) {
  const auto c = date.civil();
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}-", c.year, c.month, c.day);
  const size_t fixed = out.size() + kExt.size();
  const size_t budget = max > fixed ? max - fixed : 0;
  suffix = utf8Prefix(suffix, budget);
  name = utf8Prefix(name, budget - suffix.size());
  out.append(name).append(suffix).append(kExt);
  return out;
}

Result<Activity> loadActivity(const std::string& path) {
  std::string buf;
  return loadActivityAt(AT_FDCWD, path, buf);
}

Result<Activity> loadActivityAt(int dirfd, const std::string& name, std::string& buf,
                                std::string* refused) {
  auto data = fsys::ReadFileAt(dirfd, name, buf, kActivityRead);
  if (!data) {
    if (refused != nullptr) *refused = data.error().Text();
    return Fail(data.error());
  }
  auto a = models::UnmarshalActivity(*data);
  // A buffer grown for one large file is not kept for the next small ones.
  if (buf.capacity() > (size_t{1} << 20)) std::string().swap(buf);
  return a;
}

namespace {

// Whether `fd` is still the file at `path` (it was not removed or replaced meanwhile).
bool sameFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

Status writeHolder(int fd) {
  if (::ftruncate(fd, 0) != 0) return Fail(fsys::ErrnoText(errno));
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    return Fail(fsys::ErrnoText(errno));
  return {};
}

// The process number a lock file holds, if it holds one and nothing else.
std::optional<long> readHolder(int fd) {
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return std::nullopt;
  std::string_view text(buf, static_cast<size_t>(n));
  if (text.back() == '\n') text.remove_suffix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  long pid = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? std::optional<long>(pid) : std::nullopt;
}

Error unknownHolder(const std::string& lockPath) {
  return Error::New(fmt::format(
      "sync already in progress: the lock file {} does not name its holder; delete it if no "
      "pacedeck sync is running",
      lockPath));
}

}  // namespace

struct ActivityStorage::LockState {
  std::mutex mu;
  int fd = -1;
  std::string path;
  ~LockState() {
    if (fd < 0) return;
    if (sameFile(fd, path)) ::unlink(path.c_str());
    ::close(fd);
  }
};

ActivityStorage::ActivityStorage(std::string dataDir, RandomFunc random)
    : dataDir_(std::move(dataDir)),
      lockPath_(fsys::Join(dataDir_, "sync.lock")),
      random_(random ? std::move(random) : RandomFunc(systemRandom)),
      lock_(std::make_shared<LockState>()),
      pool_(std::make_shared<DatabasePool>()) {
  lock_->path = lockPath_;
}

ActivityStorage NewActivityStorage(std::string dataDir, RandomFunc random) {
  ActivityStorage s(std::move(dataDir), std::move(random));
  if (auto st = fsys::MkdirAll(s.activitiesDir(), 0755); !st)
    s.createError_ = std::make_shared<const Error>(st.error());
  return s;
}

bool isTemporaryName(std::string_view name) {
  if (name.size() <= kTempPrefix.size() + kExt.size()) return false;
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
  if (name.substr(name.size() - kExt.size()) != kExt) return false;
  const std::string_view digits =
      name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kExt.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isActivityFileName(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot) == kExt &&
         name.substr(0, kTempPrefix.size()) != kTempPrefix;
}

std::string sharedDirectoryWarning(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  return fmt::format(
      "storage directory {} is writable by other users, who could plant links to redirect its "
      "files; make it private with: chmod go-w {}",
      dir, dir);
}

std::string ActivityStorage::activitiesDir() const { return fsys::Join(dataDir_, "activities"); }

Status ActivityStorage::AcquireLock() const {
  std::lock_guard<std::mutex> guard(lock_->mu);
  if (lock_->fd >= 0) return Fail("sync already in progress");
  // Each round either takes the lock or finds it held; it starts again only when the file
  // changed under it (released or taken over by another process meanwhile).
  for (int round = 0; round < 16; ++round) {
    int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // Another process may be looking at the new file for a moment; that is all the wait.
      (void)::flock(fd, LOCK_EX);
      if (!sameFile(fd, lockPath_)) {
        ::close(fd);
        continue;
      }
      if (auto st = writeHolder(fd); !st) {
        ::unlink(lockPath_.c_str());
        ::close(fd);
        return Fail(
            Error::Wrap("failed to acquire lock: ",
                        Error::New(fmt::format("write {}: {}", lockPath_, st.error().Text()))));
      }
      lock_->fd = fd;
      return {};
    }
    if (errno != EEXIST) {
      return Fail(
          Error::Wrap("failed to acquire lock: ", fsys::PathError("open", lockPath_, errno)));
    }
    fd = ::open(lockPath_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;          // released meanwhile
      return Fail(unknownHolder(lockPath_));  // a link, a directory, a file we may not open
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Fail(unknownHolder(lockPath_));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return Fail("sync already in progress");  // its holder runs
    }
    if (!sameFile(fd, lockPath_)) {
      ::close(fd);
      continue;
    }
    // Nobody holds it. A file naming a process was left by a sync that ended without giving it
    // back (killed): the lock is ours. One that names none was made by something else.
    if (!readHolder(fd)) {
      ::close(fd);
      return Fail(unknownHolder(lockPath_));
    }
    if (auto wrote = writeHolder(fd); !wrote) {
      ::close(fd);
      return Fail(
          Error::Wrap("failed to acquire lock: ",
                      Error::New(fmt::format("write {}: {}", lockPath_, wrote.error().Text()))));
    }
    lock_->fd = fd;
    return {};
  }
  return Fail("sync already in progress");
}

Status ActivityStorage::ReleaseLock() const {
  std::lock_guard<std::mutex> guard(lock_->mu);
  if (lock_->fd >= 0) {
    const int fd = lock_->fd;
    lock_->fd = -1;
    // Removed while still locked, so nobody takes over a file that is about to go.
    int err = 0;
    if (sameFile(fd, lockPath_) && ::unlink(lockPath_.c_str()) != 0 && errno != ENOENT) err = errno;
    ::close(fd);
    if (err != 0)
      return Fail(
          Error::Wrap("failed to release lock: ", fsys::PathError("remove", lockPath_, err)));
    return {};
  }
  // Not ours: a lock another process holds stays; a leftover one is removed as asked.
  const int fd = ::open(lockPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    const bool held =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    if (held) return {};
  }
  // unlink only: a directory in the lock's place is not ours to remove.
  if (::unlink(lockPath_.c_str()) != 0 && errno != ENOENT) {
    return Fail(
        Error::Wrap("failed to release lock: ", fsys::PathError("remove", lockPath_, errno)));
  }
  return {};
}

ActivityStorage::Target ActivityStorage::target(const Activity& a) const {
  const std::string dir = activitiesDir();
  const size_t max = nameMax(dir);
  const std::string name = sanitizeFilename(a.Name);
  const tether::types::Time day = models::LocalStart(a);
  if (!day.Equal(a.Date) || day.Offset() != a.Date.Offset()) {
    // Files saved before the local day named them carry the day of Date: such a file keeps
    // its name, found by the activity's ID under either of its names.
    for (const std::string& suffix : {std::string(), "-" + sanitizeFilename(a.ID)}) {
      std::string older = fsys::Join(dir, fileName(a.Date, name, suffix, max));
      if (fileName(a.Date, name, suffix, max) == fileName(day, name, suffix, max)) break;
      auto atOlder = storedAt(older);
      if (atOlder && atOlder->ID == a.ID) return {std::move(older), std::move(atOlder)};
    }
  }
  std::string base = fsys::Join(dir, fileName(day, name, "", max));
  auto atBase = storedAt(base);
  if (atBase && atBase->ID == a.ID) return {std::move(base), std::move(atBase)};
  // A file named before control characters were replaced stays where it is.
  if (const std::string old = reservedToHyphen(a.Name); old != name) {
    std::string legacy = fsys::Join(dir, fileName(a.Date, old, "", max));
    if (auto atLegacy = storedAt(legacy); atLegacy && atLegacy->ID == a.ID) {
      return {std::move(legacy), std::move(atLegacy)};
    }
  }
  // Two different activities with the same date and name: the one already stored keeps the
  // plain name, this one goes beside it under its ID, and keeps going there on later saves.
  std::string suffix = sanitizeFilename(a.ID);
  suffix.insert(suffix.begin(), '-');
  std::string beside = fsys::Join(dir, fileName(day, name, suffix, max));
  auto atBeside = storedAt(beside);
  if (atBeside && atBeside->ID != a.ID) atBeside.reset();
  if (atBase || atBeside) return {std::move(beside), std::move(atBeside)};
  return {std::move(base), std::nullopt};
}

std::optional<Activity> ActivityStorage::Stored(const Activity& a) const {
  return target(a).stored;
}

Status ActivityStorage::Save(const Activity& a) const {
  Target where = target(a);
  const std::string& target = where.path;
  // What the file will hold: `a`, with the stored series it does not carry.
  std::optional<Activity> merged;
  {
    const auto& kept = where.stored;
    const bool keepHR = !a.Metrics.HeartRateData && kept && kept->Metrics.HeartRateData;
    const bool keepElevation = !a.Metrics.ElevationData && kept && kept->Metrics.ElevationData;
    if (keepHR || keepElevation) {
      merged = a;
      if (keepHR) merged->Metrics.HeartRateData = std::move(where.stored->Metrics.HeartRateData);
      if (keepElevation)
        merged->Metrics.ElevationData = std::move(where.stored->Metrics.ElevationData);
      // The time axis goes with the series it belongs to.
      if (!a.Metrics.HeartRateData && !a.Metrics.ElevationData) {
        merged->Metrics.TimeData = std::move(where.stored->Metrics.TimeData);
        merged->Metrics.DistanceData = std::move(where.stored->Metrics.DistanceData);
      }
    }
  }
  const Activity& written = merged ? *merged : a;
  auto data = models::MarshalActivity(written, true);
  if (!data) return Fail(Error::Wrap("failed to marshal activity: ", data.error()));
  // A file that already holds exactly these bytes is left alone: a re-sync of unchanged
  // activities then writes and flushes nothing.
  if (auto stored = fsys::ReadFile(target, kActivityRead); stored && *stored == *data) return {};

  const std::string dir = activitiesDir();
  // The directory as it is before this save touches it (its temporary file included): the
  // rows in the database follow on from it.
  const auto before = dirStamp();
  auto tmp = tether::fileio::AtomicFile::Create(
      [&] { return fsys::Join(dir, fmt::format("tmp-{}.json", random_())); }, 0600, kTempAttempts);
  if (!tmp) {
    if (tmp.error().err == ENOENT && createError_)
      return Fail(Error::Wrap("failed to create temp file: ", *createError_));
    return Fail(Error::Wrap("failed to create temp file: ", tmp.error().ToError()));
  }
  // Marks the file as in use until it is renamed or given up (RemoveStaleTemporaries).
  (void)::flock(tmp->fd(), LOCK_EX);

  if (auto st = tmp->Write(*data); !st) {
    return Fail(Error::Wrap("failed to write activity data: ", st.error().ToError()));
  }
  if (auto st = tmp->Commit(target); !st) {
    const auto& f = st.error();
    if (f.step == "sync") return Fail(Error::Wrap("failed to sync temp file: ", f.ToError()));
    if (f.step == "close") return Fail(Error::Wrap("failed to close temp file: ", f.ToError()));
    return Fail(Error::Wrap(
        "failed to atomically replace activity file: ",
        Error::New(fmt::format("rename {} {}: {}", f.path, target, fsys::ErrnoText(f.err)))));
  }
  if (before) recordSave(target.substr(target.rfind('/') + 1), written, *before);
  return {};
}

Result<size_t> ActivityStorage::RemoveStaleTemporaries() const {
  const std::string dir = activitiesDir();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(fsys::PathError("open", dir, errno));
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  size_t removed = 0;
  for (;;) {
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    if (!isTemporaryName(e->d_name)) continue;
    const int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    const bool old = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     now.tv_sec - st.st_mtim.tv_sec >= kStaleTempSeconds;
    // A save that still runs holds the lock: its file is left alone.
    if (old && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(::dirfd(d), e->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

}  // namespace pacedeck::storage
