#include "internal/storage/activities.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "internal/fsys/fsys.h"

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

// The ID of the activity stored at `path`, if it holds a readable one.
std::optional<std::string> storedID(const std::string& path) {
  auto a = loadActivity(path);
  if (!a) return std::nullopt;
  return std::move(a->ID);
}

// Closes and removes the temporary file on every way out that did not rename it.
struct TempFile {
  int fd = -1;
  std::string path;
  bool renamed = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!renamed && !path.empty()) ::unlink(path.c_str());
  }
};

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::New(fsys::ErrnoText(errno)));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Runs `job` for 0 .. n-1. Files are read and decoded independently of each other, so with
// thousands of them a few threads share the work: ten thousand activities would otherwise keep
// the list empty for a noticeable moment. The calling thread takes part; a thread that cannot
// be started leaves its share to the others. A job's exception is rethrown here once all have
// stopped.
void readInParallel(size_t n, const std::function<void(size_t)>& job) {
  constexpr size_t kFilesPerThread = 512;
  constexpr size_t kMaxThreads = 8;
  constexpr size_t kChunk = 32;
  const size_t wanted =
      std::min({kMaxThreads, n / kFilesPerThread, size_t{std::thread::hardware_concurrency()}});
  if (wanted <= 1) {
    for (size_t i = 0; i < n; ++i) job(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::exception_ptr failure;
  auto worker = [&] {
    try {
      while (!stop.load(std::memory_order_relaxed)) {
        const size_t first = next.fetch_add(kChunk, std::memory_order_relaxed);
        if (first >= n) return;
        for (size_t i = first; i < std::min(n, first + kChunk); ++i) job(i);
      }
    } catch (...) {
      std::lock_guard lock(mu);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(wanted - 1);
  for (size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  worker();
  for (auto& h : helpers) h.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::string sanitizeFilename(std::string_view name) {
  std::string out(name);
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
  auto data = fsys::ReadFile(path);
  if (!data) return Fail(data.error());
  return models::UnmarshalActivity(*data);
}

ActivityStorage::ActivityStorage(std::string dataDir, RandomFunc random)
    : dataDir_(std::move(dataDir)),
      lockPath_(fsys::Join(dataDir_, "sync.lock")),
      random_(random ? std::move(random) : RandomFunc(systemRandom)) {}

ActivityStorage NewActivityStorage(std::string dataDir, RandomFunc random) {
  ActivityStorage s(std::move(dataDir), std::move(random));
  (void)fsys::MkdirAll(s.activitiesDir(), 0755);
  return s;
}

std::string ActivityStorage::activitiesDir() const { return fsys::Join(dataDir_, "activities"); }

Status ActivityStorage::AcquireLock() const {
  const int fd = ::open(lockPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Fail("sync already in progress");
    return Fail(Error::Wrap("failed to acquire lock: ", fsys::PathError("open", lockPath_, errno)));
  }
  ::close(fd);
  return {};
}

Status ActivityStorage::ReleaseLock() const {
  // unlink only: a directory in the lock's place is not ours to remove.
  if (::unlink(lockPath_.c_str()) != 0 && errno != ENOENT) {
    return Fail(
        Error::Wrap("failed to release lock: ", fsys::PathError("remove", lockPath_, errno)));
  }
  return {};
}

std::string ActivityStorage::targetPath(const Activity& a) const {
  const std::string dir = activitiesDir();
  const size_t max = nameMax(dir);
  const std::string name = sanitizeFilename(a.Name);
  const std::string base = fsys::Join(dir, fileName(a.Date, name, "", max));
  const auto baseID = storedID(base);
  if (baseID && *baseID == a.ID) return base;
  // Two different activities with the same date and name: the one already stored keeps the
  // plain name, this one goes beside it under its ID, and keeps going there on later saves.
  std::string suffix = sanitizeFilename(a.ID);
  suffix.insert(suffix.begin(), '-');
  const std::string beside = fsys::Join(dir, fileName(a.Date, name, suffix, max));
  if (baseID) return beside;
  const auto besideID = storedID(beside);
  return besideID && *besideID == a.ID ? beside : base;
}

Status ActivityStorage::Save(const Activity& a) const {
  const std::string target = targetPath(a);
  auto data = models::MarshalActivity(a, true);
  if (!data) return Fail(Error::Wrap("failed to marshal activity: ", data.error()));

  const std::string dir = activitiesDir();
  TempFile tmp;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string path = fsys::Join(dir, fmt::format("tmp-{}.json", random_()));
    tmp.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (tmp.fd >= 0) {
      tmp.path = std::move(path);
      break;
    }
    if (errno != EEXIST || attempt + 1 == kTempAttempts) {
      return Fail(
          Error::Wrap("failed to create temp file: ", fsys::PathError("open", path, errno)));
    }
  }

  if (auto st = writeAll(tmp.fd, *data); !st) {
    return Fail(Error::Wrap("failed to write activity data: ",
                            Error::New(fmt::format("write {}: {}", tmp.path, st.error().Text()))));
  }
  if (::fsync(tmp.fd) != 0) {
    return Fail(
        Error::Wrap("failed to sync temp file: ", fsys::PathError("sync", tmp.path, errno)));
  }
  const int fd = tmp.fd;
  tmp.fd = -1;  // released by close whatever it returns
  if (::close(fd) != 0) {
    return Fail(
        Error::Wrap("failed to close temp file: ", fsys::PathError("close", tmp.path, errno)));
  }
  if (::rename(tmp.path.c_str(), target.c_str()) != 0) {
    return Fail(Error::Wrap(
        "failed to atomically replace activity file: ",
        Error::New(fmt::format("rename {} {}: {}", tmp.path, target, fsys::ErrnoText(errno)))));
  }
  tmp.renamed = true;
  return {};
}

Result<std::vector<Activity>> ActivityStorage::LoadAll() const {
  const std::string dir = activitiesDir();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(fsys::PathError("open", dir, errno));
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  std::vector<std::string> names;
  int readErr = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      readErr = errno;
      break;
    }
    std::string_view name = e->d_name;
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && name.substr(dot) == kExt) names.emplace_back(name);
  }
  if (readErr != 0) {
    return Fail(fsys::PathError("readdirent", dir, readErr));
  }
  std::sort(names.begin(), names.end());

  std::vector<std::optional<Activity>> slots(names.size());
  const int fd = ::dirfd(d);
  readInParallel(names.size(), [&](size_t i) {
    auto data = fsys::ReadFileAt(fd, names[i]);
    if (!data) return;
    if (auto a = models::UnmarshalActivity(*data)) slots[i] = std::move(*a);
  });
  std::vector<Activity*> loaded;
  loaded.reserve(slots.size());
  for (auto& a : slots) {
    if (a) loaded.push_back(&*a);
  }
  // Sorting pointers moves the same way sorting the records would, without moving records.
  std::sort(loaded.begin(), loaded.end(),
            [](const Activity* a, const Activity* b) { return a->Date > b->Date; });
  std::vector<Activity> out;
  out.reserve(loaded.size());
  for (Activity* a : loaded) out.push_back(std::move(*a));
  return out;
}

}  // namespace pacedeck::storage
