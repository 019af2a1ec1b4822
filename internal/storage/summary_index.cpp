// The summary index and the store's reads through it.

#include "internal/storage/summary_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "internal/fsys/fsys.h"
#include "internal/storage/activities.h"

namespace pacedeck::storage {

using models::Activity;
using tether::Fail;
using tether::Result;

namespace index_detail {
namespace {

constexpr char kMagic[4] = {'P', 'D', 'S', 'I'};
// Raised whenever the layout below changes: an index of another version is rebuilt.
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 4 + 4 + 8 + 8 + 8 + 8 + 8 + 8;
// A file changed this close to the index's writing could change again within the same clock
// tick, unseen by its time stamp: such an entry is kept as unknown and read again next time.
constexpr int64_t kRacySeconds = 2;
constexpr int64_t kUnknownNsec = -1;

// Detects damage (a torn write, a bit flipped on disk), not tampering: the index is only ever
// a copy of what the files say.
uint64_t checksum(std::string_view body) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ body.size();
  size_t i = 0;
  for (; i + 8 <= body.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, body.data() + i, 8);
    h = (std::rotl(h ^ w, 29) * 0xBF58476D1CE4E5B9ull);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, body.data() + i, body.size() - i);
  h = std::rotl(h ^ tail, 29) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

class Out {
 public:
  template <typename T>
  void put(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    s_.append(b, sizeof(T));
  }
  void text(std::string_view t) {
    put(static_cast<uint32_t>(t.size()));
    s_.append(t);
  }
  std::string& str() { return s_; }

 private:
  std::string s_;
};

class In {
 public:
  explicit In(std::string_view s) : s_(s) {}
  template <typename T>
  bool get(T& v) {
    if (s_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&v, s_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool text(std::string& t) {
    uint32_t n = 0;
    if (!get(n) || s_.size() - at_ < n) return false;
    t.assign(s_.data() + at_, n);
    at_ += n;
    return true;
  }
  bool skipText() {
    uint32_t n = 0;
    if (!get(n)) return false;
    return skip(n);
  }
  bool skip(size_t n) {
    if (s_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  bool done() const { return at_ == s_.size(); }

 private:
  std::string_view s_;
  size_t at_ = 0;
};

bool validState(uint8_t s) { return s <= static_cast<uint8_t>(SeriesState::Present); }

}  // namespace

std::string Encode(const Index& index, int64_t nowSec) {
  const std::vector<Entry>& entries = index.entries;
  // The header goes in front once the body's size and checksum are known.
  Out body;
  body.str().reserve(kHeaderSize + entries.size() * 192);
  body.str().assign(kHeaderSize, '\0');
  for (const Entry& e : entries) {
    body.text(e.name);
    body.put(e.size);
    body.put(e.mtimeSec);
    body.put(e.mtimeSec >= nowSec - kRacySeconds ? kUnknownNsec : e.mtimeNsec);
    body.put(e.inode);
    body.put(static_cast<uint8_t>(e.activity != nullptr));
    if (!e.activity) continue;
    const Activity& a = *e.activity;
    const models::ActivityMetrics& m = a.Metrics;
    body.text(a.ID);
    body.text(a.Name);
    body.text(a.Description);
    body.text(a.Type);
    body.put(a.Date.Unix());
    body.put(a.Date.Nanosecond());
    body.put(a.Date.Offset());
    body.put(int64_t{a.Duration});
    body.put(a.Distance);
    body.put(a.Elevation);
    body.put(a.Calories);
    body.put(m.AvgHeartRate);
    body.put(m.MaxHeartRate);
    body.put(m.AvgPace);
    body.put(m.AvgSpeed);
    body.put(m.ElevationGain);
    body.put(m.ElevationLoss);
    body.put(m.TrainingStress);
    body.put(m.RecoveryTime);
    body.put(m.IntensityFactor);
    body.put(static_cast<uint8_t>(e.heartRate));
    body.put(static_cast<uint8_t>(e.elevation));
  }
  std::string& b = body.str();
  Out head;
  head.str().append(kMagic, sizeof kMagic);
  head.put(kVersion);
  head.put(index.dir.inode);
  head.put(index.dir.mtimeSec);
  head.put(index.dir.mtimeSec >= nowSec - kRacySeconds ? kUnknownNsec : index.dir.mtimeNsec);
  head.put(static_cast<uint64_t>(entries.size()));
  head.put(static_cast<uint64_t>(b.size() - kHeaderSize));
  head.put(checksum(std::string_view(b).substr(kHeaderSize)));
  b.replace(0, kHeaderSize, head.str());
  return std::move(b);
}

Result<Index> Decode(std::string_view bytes, bool activities) {
  In head(bytes.substr(0, std::min(bytes.size(), kHeaderSize)));
  char magic[4];
  uint32_t version = 0;
  uint64_t count = 0, size = 0, sum = 0;
  if (!head.get(magic) || std::memcmp(magic, kMagic, 4) != 0) return Fail("not a summary index");
  if (!head.get(version) || version != kVersion) return Fail("summary index of another version");
  Index index;
  if (!head.get(index.dir.inode) || !head.get(index.dir.mtimeSec) ||
      !head.get(index.dir.mtimeNsec) || !head.get(count) || !head.get(size) || !head.get(sum)) return Fail("summary index truncated");
  const std::string_view body = bytes.substr(kHeaderSize);
  if (body.size() != size) return Fail("summary index truncated");
  if (checksum(body) != sum) return Fail("summary index damaged");
  // Every entry takes more than 32 bytes: a count beyond that is not to be believed.
  if (count > body.size() / 32) return Fail("summary index damaged");
  std::vector<Entry>& entries = index.entries;
  entries.resize(count);
  In in(body);
  for (Entry& e : entries) {
    uint8_t readable = 0;
    if (!in.text(e.name) || !in.get(e.size) || !in.get(e.mtimeSec) || !in.get(e.mtimeNsec) ||
        !in.get(e.inode) || !in.get(readable) || readable > 1) {
      return Fail("summary index damaged");
    }
    if (readable == 0) continue;
    if (!activities) {
      // The four texts, then the fixed fields: date (8+4+4), thirteen 8-byte figures, two
      // series states.
      if (!in.skipText() || !in.skipText() || !in.skipText() || !in.skipText() ||
          !in.skip(16 + 13 * 8 + 2)) {
        return Fail("summary index damaged");
      }
      continue;
    }
    auto a = std::make_shared<Activity>();
    models::ActivityMetrics& m = a->Metrics;
    int64_t sec = 0, duration = 0;
    int32_t nsec = 0, offset = 0;
    uint8_t hr = 0, elevation = 0;
    const bool ok = in.text(a->ID) && in.text(a->Name) && in.text(a->Description) &&
                    in.text(a->Type) && in.get(sec) && in.get(nsec) && in.get(offset) &&
                    in.get(duration) && in.get(a->Distance) && in.get(a->Elevation) &&
                    in.get(a->Calories) && in.get(m.AvgHeartRate) && in.get(m.MaxHeartRate) &&
                    in.get(m.AvgPace) && in.get(m.AvgSpeed) && in.get(m.ElevationGain) &&
                    in.get(m.ElevationLoss) && in.get(m.TrainingStress) &&
                    in.get(m.RecoveryTime) && in.get(m.IntensityFactor) && in.get(hr) &&
                    in.get(elevation) && validState(hr) && validState(elevation) && nsec >= 0 &&
                    nsec < 1000000000;
    if (!ok) return Fail("summary index damaged");
    a->Date = tether::types::Time::FromUnix(sec, nsec, offset);
    a->Duration = duration;
    e.heartRate = static_cast<SeriesState>(hr);
    e.elevation = static_cast<SeriesState>(elevation);
    e.activity = std::move(a);
  }
  if (!in.done()) return Fail("summary index damaged");
  for (size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].name < entries[i].name)) return Fail("summary index damaged");
  }
  return index;
}

}  // namespace index_detail

namespace {

using index_detail::Entry;

SeriesState stateOf(const std::optional<std::vector<double>>& series) {
  if (!series) return SeriesState::NotFetched;
  return series->empty() ? SeriesState::Empty : SeriesState::Present;
}

// Runs `work(i)` for every i below `n`, on up to `threads` threads (the calling one included).
template <typename F>
void forEachIndex(size_t n, unsigned threads, F work) {
  constexpr size_t kBatch = 64;
  std::atomic<size_t> next{0};
  const auto run = [&] {
    for (;;) {
      const size_t begin = next.fetch_add(kBatch, std::memory_order_relaxed);
      if (begin >= n) return;
      const size_t end = std::min(begin + kBatch, n);
      for (size_t i = begin; i < end; ++i) work(i);
    }
  };
  std::vector<std::jthread> helpers;
  try {
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(run);
  } catch (const std::system_error&) {
    // No more threads to be had: those started and this one share the work.
  }
  run();
}

// Enough threads for `n` items of `perThread` each, never more than the hardware runs or
// than eight, past which the file system sets the pace.
unsigned threadsFor(size_t n, size_t perThread) {
  const size_t hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min({hw, size_t{8}, std::max<size_t>(1, n / perThread)}));
}

// Reads and decodes one file into `e` (its time stamps already set).
void readEntry(int dirfd, Entry& e, std::string& buf) {
  e.activity.reset();
  auto data = fsys::ReadFileAt(dirfd, e.name, buf);
  if (!data) return;
  auto a = models::UnmarshalActivity(*data);
  if (!a) return;
  e.heartRate = stateOf(a->Metrics.HeartRateData);
  e.elevation = stateOf(a->Metrics.ElevationData);
  a->Metrics.HeartRateData.reset();
  a->Metrics.ElevationData.reset();
  e.activity = std::make_shared<Activity>(std::move(*a));
}

// Writes the index next to the files it describes in one step: a reader sees the old index or
// the new one. No flush to disk: an index torn by a crash fails its checksum and is rebuilt.
void writeIndex(const std::string& path, const std::string& bytes) {
  const std::string tmp = fmt::format("{}.tmp-{}", path, ::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string_view rest = bytes;
  bool ok = true;
  while (ok && !rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<size_t>(n));
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

// Newest first, equal dates in the order LoadAll gives them: the same sort on the same sequence
// of readable activities in name order.
std::vector<ActivitySummary> newestFirst(std::vector<Entry>& entries) {
  struct Key {
    tether::types::Time date;
    size_t at;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].activity) keys.push_back({entries[i].activity->Date, i});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.date > b.date; });
  std::vector<ActivitySummary> out;
  out.reserve(keys.size());
  for (const Key& k : keys) {
    Entry& f = entries[k.at];
    out.push_back({std::move(f.activity), std::move(f.name), f.heartRate, f.elevation});
  }
  return out;
}

}  // namespace

Result<std::vector<ActivitySummary>> ActivityStorage::LoadSummaries() const {
  auto read = ReadSummaries(SummaryCheck::EveryFile);
  if (!read) return Fail(read.error());
  return std::move(read->list);
}

Result<ActivityStorage::Summaries> ActivityStorage::ReadSummaries(SummaryCheck check,
                                                                  bool listWhenUnchanged) const {
  const std::string dir = activitiesDir();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    const int err = errno;
    if (err == ENOENT && createError_) return Fail(*createError_);
    return Fail(fsys::PathError("open", dir, err));
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  const int dirfd = ::dirfd(d);
  // Taken before the listing: a change made while it runs leaves the stamp behind.
  index_detail::DirStamp stamp;
  if (struct stat st {}; ::fstat(dirfd, &st) == 0) {
    stamp = {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }

  const std::string indexPath = fsys::Join(dataDir_, kIndexFileName);
  index_detail::Index indexed;
  bool indexIntact = false;
  // A check that may end without a list reads only the stamps, and the rest when it must.
  bool stampsOnly = check == SummaryCheck::EveryFile && !listWhenUnchanged;
  auto bytes = fsys::ReadFile(indexPath);
  if (bytes) {
    if (auto decoded = index_detail::Decode(*bytes, !stampsOnly)) {
      indexed = std::move(*decoded);
      indexIntact = true;
    }
  }
  if (check == SummaryCheck::DirectoryOnly && indexIntact && indexed.dir == stamp) {
    return Summaries{newestFirst(indexed.entries), false, false};
  }

  std::vector<Entry> files;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) return Fail(fsys::PathError("readdirent", dir, errno));
      break;
    }
    if (isActivityFileName(e->d_name)) files.emplace_back().name = e->d_name;
  }
  std::sort(files.begin(), files.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });

  // Names, sizes, modification times and inodes say which files the index still describes.
  std::vector<unsigned char> present(files.size(), 0);
  forEachIndex(files.size(), threadsFor(files.size(), 4096), [&](size_t i) {
    struct stat st {};
    if (::fstatat(dirfd, files[i].name.c_str(), &st, 0) != 0) return;
    files[i].size = st.st_size;
    files[i].mtimeSec = st.st_mtim.tv_sec;
    files[i].mtimeNsec = st.st_mtim.tv_nsec;
    files[i].inode = st.st_ino;
    present[i] = 1;
  });

  // Both lists are in name order: one pass pairs them.
  std::vector<Entry>& old = indexed.entries;
  const auto unchanged = [&] {
    if (old.size() != files.size()) return false;
    for (size_t i = 0; i < files.size(); ++i) {
      const Entry& f = files[i];
      const Entry& o = old[i];
      if (!present[i] || o.name != f.name || o.size != f.size || o.mtimeSec != f.mtimeSec ||
          o.mtimeNsec != f.mtimeNsec || o.inode != f.inode) {
        return false;
      }
    }
    return true;
  };
  if (stampsOnly && indexIntact) {
    if (unchanged() && indexed.dir == stamp) return Summaries{{}, true, false};
    if (auto decoded = index_detail::Decode(*bytes)) indexed = std::move(*decoded);
  }
  bytes = {};
  std::vector<size_t> stale;
  size_t j = 0, reused = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    Entry& f = files[i];
    while (j < old.size() && old[j].name < f.name) ++j;
    const bool same = j < old.size() && old[j].name == f.name && old[j].size == f.size &&
                      old[j].mtimeSec == f.mtimeSec && old[j].mtimeNsec == f.mtimeNsec &&
                      old[j].inode == f.inode;
    if (same && present[i]) {
      f.activity = std::move(old[j].activity);
      f.heartRate = old[j].heartRate;
      f.elevation = old[j].elevation;
      ++reused;
    } else {
      stale.push_back(i);
    }
  }
  const size_t oldCount = old.size();
  old = {};
  forEachIndex(stale.size(), threadsFor(stale.size(), 128), [&](size_t k) {
    thread_local std::string buf;
    readEntry(dirfd, files[stale[k]], buf);
  });

  const bool changed = !stale.empty() || reused != oldCount;
  if (!indexIntact || changed || indexed.dir != stamp) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    writeIndex(indexPath, index_detail::Encode({stamp, files}, now.tv_sec));
  }
  return Summaries{newestFirst(files), true, changed || !indexIntact};
}

Result<Activity> ActivityStorage::LoadFile(std::string_view name) const {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return Fail(fmt::format("not an activity file name: {}", name));
  }
  return loadActivity(fsys::Join(activitiesDir(), name));
}

}  // namespace pacedeck::storage
