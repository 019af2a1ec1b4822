// The summary index and its journal, and the store's reads through them.
//
// The index is read and written as a stream, a chunk at a time, and the list is built straight
// from it in its packed form: the whole file is never held, nor a record per activity.

#include "internal/storage/summary_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include "internal/fsys/fsys.h"
#include "internal/storage/activities.h"
#include "internal/storage/summary_index_detail.h"

namespace pacedeck::storage {

using models::Activity;
using tether::Fail;
using tether::Result;

namespace index_detail {
namespace {

constexpr char kMagic[4] = {'P', 'D', 'S', 'I'};
constexpr char kJournalMagic[4] = {'P', 'D', 'S', 'J'};
// Raised whenever the layout below changes: an index of another version is rebuilt.
constexpr uint32_t kVersion = 3;
// Magic, version, nonce, the directory's stamp (3), entry count, body size, checksum.
constexpr size_t kHeaderSize = 4 + 4 + 8 + 3 * 8 + 8 + 8 + 8;
// Magic, version, the nonce of the index the journal belongs to.
constexpr size_t kJournalHeaderSize = 4 + 4 + 8;
// Past this the saves stop journalling: the next read then finds the directory changed behind
// the index and checks every file, as it would without a journal.
constexpr int64_t kJournalLimit = int64_t{8} << 20;
// A file changed this close to the index's writing could change again within the same clock
// tick, unseen by its time stamp: such an entry is kept as unknown and read again next time.
constexpr int64_t kRacySeconds = 2;
constexpr int64_t kUnknownNsec = -1;
constexpr size_t kChunk = size_t{256} << 10;

template <typename T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

void putText(std::string& out, std::string_view t) {
  put(out, static_cast<uint32_t>(t.size()));
  out.append(t);
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  template <typename T>
  bool get(T& v) {
    if (s_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&v, s_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool text(std::string_view& t) {
    uint32_t n = 0;
    if (!get(n) || s_.size() - at_ < n) return false;
    t = s_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool skip(size_t n) {
    if (s_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  size_t at() const { return at_; }
  bool done() const { return at_ == s_.size(); }

 private:
  std::string_view s_;
  size_t at_ = 0;
};

// Detects damage (a torn write, a bit flipped on disk), not tampering: the index is only ever
// a copy of what the files say. Fed in pieces, it gives what it would for the whole.
class Hasher {
 public:
  void update(std::string_view s) {
    total_ += s.size();
    size_t i = 0;
    if (carried_ != 0) {
      i = std::min(8 - carried_, s.size());
      std::memcpy(carry_ + carried_, s.data(), i);
      carried_ += i;
      if (carried_ < 8) return;
      word(load(carry_));
      carried_ = 0;
    }
    for (; i + 8 <= s.size(); i += 8) word(load(s.data() + i));
    carried_ = s.size() - i;
    std::memcpy(carry_, s.data() + i, carried_);
  }
  uint64_t finish() const {
    char tail[8] = {};
    std::memcpy(tail, carry_, carried_);
    uint64_t h = std::rotl(h_ ^ load(tail) ^ total_, 29) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
  }

 private:
  static uint64_t load(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  void word(uint64_t w) { h_ = std::rotl(h_ ^ w, 29) * 0xBF58476D1CE4E5B9ull; }
  uint64_t h_ = 0x9E3779B97F4A7C15ull;
  uint64_t total_ = 0;
  char carry_[8] = {};
  size_t carried_ = 0;
};

uint64_t hashOf(std::string_view s) {
  Hasher h;
  h.update(s);
  return h.finish();
}

bool validState(uint8_t s) { return s <= static_cast<uint8_t>(SeriesState::Present); }

bool racy(int64_t mtimeSec, int64_t nowSec) { return mtimeSec >= nowSec - kRacySeconds; }

struct Header {
  uint64_t nonce = 0;
  DirStamp dir;
  uint64_t count = 0;
  uint64_t size = 0;
  uint64_t sum = 0;
};

std::string encodeHeader(const Header& h) {
  std::string out;
  out.append(kMagic, sizeof kMagic);
  put(out, kVersion);
  put(out, h.nonce);
  put(out, h.dir.inode);
  put(out, h.dir.mtimeSec);
  put(out, h.dir.mtimeNsec);
  put(out, h.count);
  put(out, h.size);
  put(out, h.sum);
  return out;
}

std::optional<Header> decodeHeader(std::string_view bytes) {
  Cursor in(bytes);
  char magic[4];
  uint32_t version = 0;
  Header h;
  if (!in.get(magic) || std::memcmp(magic, kMagic, 4) != 0) return std::nullopt;
  if (!in.get(version) || version != kVersion) return std::nullopt;
  if (!in.get(h.nonce) || !in.get(h.dir.inode) || !in.get(h.dir.mtimeSec) ||
      !in.get(h.dir.mtimeNsec) || !in.get(h.count) || !in.get(h.size) || !in.get(h.sum)) {
    return std::nullopt;
  }
  return h;
}

// An entry: name, size, mtime (s, ns), inode, readable, then for a readable file the length
// of its summary and the summary.
void encodeEntry(std::string& out, const EntryView& e, int64_t nowSec) {
  putText(out, e.name);
  put(out, e.stamp.size);
  put(out, e.stamp.mtimeSec);
  put(out, racy(e.stamp.mtimeSec, nowSec) ? kUnknownNsec : e.stamp.mtimeNsec);
  put(out, e.stamp.inode);
  put(out, static_cast<uint8_t>(e.readable));
  if (e.readable) putText(out, e.summary);
}

bool parseEntry(Cursor& in, EntryView& e) {
  uint8_t readable = 0;
  if (!in.text(e.name) || !in.get(e.stamp.size) || !in.get(e.stamp.mtimeSec) ||
      !in.get(e.stamp.mtimeNsec) || !in.get(e.stamp.inode) || !in.get(readable) || readable > 1) {
    return false;
  }
  e.readable = readable == 1;
  e.summary = {};
  return !e.readable || in.text(e.summary);
}

// Reads an index a chunk at a time; the entries' views hold until the next call of Next.
class IndexReader {
 public:
  IndexReader() = default;
  IndexReader(const IndexReader&) = delete;
  IndexReader& operator=(const IndexReader&) = delete;
  ~IndexReader() {
    if (fd_ >= 0) ::close(fd_);
  }

  // False unless `path` is a regular file that starts as an index of this version.
  bool Open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return start();
  }
  // Back to the first entry of the same file, even if another index has since replaced it.
  bool Rewind() { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0 && start(); }

  const Header& header() const { return header_; }

  bool Next(EntryView& e) {
    if (damaged_ || seen_ == header_.count) {
      if (!damaged_ && !finished_) finish();
      return false;
    }
    if (!need(4)) return fail();
    uint32_t nameLen = 0;
    std::memcpy(&nameLen, buf_.data() + pos_, 4);
    size_t total = 4 + size_t{nameLen} + 4 * 8 + 1;
    if (total > remaining() || !need(total)) return fail();
    const char readable = buf_[pos_ + total - 1];
    if (readable == 1) {
      if (total + 4 > remaining() || !need(total + 4)) return fail();
      uint32_t sumLen = 0;
      std::memcpy(&sumLen, buf_.data() + pos_ + total, 4);
      total += 4 + size_t{sumLen};
      if (total > remaining() || !need(total)) return fail();
    }
    Cursor in(std::string_view(buf_).substr(pos_, total));
    if (!parseEntry(in, e) || !in.done()) return fail();
    if (seen_ > 0 && !(e.name > std::string_view(prev_))) return fail();
    prev_.assign(e.name);
    pos_ += total;
    ++seen_;
    return true;
  }

  // After Next has said there is no more: whether the body was whole, in order and as summed.
  bool Intact() const { return finished_ && !damaged_; }

 private:
  bool fail() {
    damaged_ = true;
    return false;
  }
  // Body bytes from the current entry on, read or not.
  uint64_t remaining() const { return header_.size - bodyRead_ + (end_ - pos_); }

  bool start() {
    damaged_ = finished_ = false;
    seen_ = bodyRead_ = 0;
    pos_ = end_ = 0;
    hasher_ = Hasher();
    char head[kHeaderSize];
    if (!readFully(head, sizeof head)) return false;
    auto h = decodeHeader(std::string_view(head, sizeof head));
    if (!h) return false;
    header_ = *h;
    if (buf_.size() < kChunk) buf_.resize(kChunk);
    return true;
  }

  bool readFully(char* p, size_t n) {
    while (n > 0) {
      const ssize_t got = ::read(fd_, p, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  bool need(size_t n) {
    if (end_ - pos_ >= n) return true;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (buf_.size() < n) buf_.resize(std::max(n, buf_.size() * 2));
    while (end_ < n) {
      const uint64_t left = header_.size - bodyRead_;
      if (left == 0) return false;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size() - end_, left));
      const ssize_t got = ::read(fd_, buf_.data() + end_, want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      hasher_.update(std::string_view(buf_.data() + end_, static_cast<size_t>(got)));
      end_ += static_cast<size_t>(got);
      bodyRead_ += static_cast<uint64_t>(got);
    }
    return true;
  }

  void finish() {
    finished_ = true;
    // Every entry read: nothing may follow them, and the sum must be the body's.
    char extra = 0;
    if (pos_ != end_ || bodyRead_ != header_.size) {
      damaged_ = true;
    } else if (ssize_t got = ::read(fd_, &extra, 1); got != 0) {
      damaged_ = true;
    } else if (hasher_.finish() != header_.sum) {
      damaged_ = true;
    }
  }

  int fd_ = -1;
  Header header_;
  std::string buf_;
  size_t pos_ = 0, end_ = 0;
  uint64_t bodyRead_ = 0;
  uint64_t seen_ = 0;
  std::string prev_;
  Hasher hasher_;
  bool damaged_ = false;
  bool finished_ = false;
};

// Writes an index to a temporary file beside it, a chunk at a time, and renames it into place
// on Commit: a reader sees the old index or the new one. No flush to disk: an index torn by a
// crash fails its checksum and is rebuilt.
class IndexWriter {
 public:
  IndexWriter(const std::string& path, int64_t nowSec) : path_(path), now_(nowSec) {
    static std::atomic<uint64_t> seq{0};
    tmp_ = fmt::format("{}.tmp-{}-{}", path, ::getpid(), seq.fetch_add(1));
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) buf_.assign(kHeaderSize, '\0');
  }
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;
  ~IndexWriter() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(tmp_.c_str());
    }
  }

  void Add(const EntryView& e) {
    if (fd_ < 0) return;
    const size_t from = buf_.size();
    encodeEntry(buf_, e, now_);
    hasher_.update(std::string_view(buf_).substr(from));
    size_ += buf_.size() - from;
    ++count_;
    if (buf_.size() >= kChunk && !flush()) drop();
  }

  // True once the index is in place.
  bool Commit(uint64_t nonce, DirStamp dir) {
    if (fd_ < 0 || !flush()) return drop();
    if (racy(dir.mtimeSec, now_)) dir.mtimeNsec = kUnknownNsec;
    const std::string head = encodeHeader({nonce, dir, count_, size_, hasher_.finish()});
    const bool ok = ::pwrite(fd_, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 || !ok || ::rename(tmp_.c_str(), path_.c_str()) != 0) {
      ::unlink(tmp_.c_str());
      return false;
    }
    return true;
  }

 private:
  bool drop() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(tmp_.c_str());
      fd_ = -1;
    }
    return false;
  }
  bool flush() {
    std::string_view rest = buf_;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    buf_.clear();
    return true;
  }

  std::string path_, tmp_;
  int64_t now_;
  int fd_ = -1;
  std::string buf_;
  Hasher hasher_;
  uint64_t count_ = 0, size_ = 0;
};

// The rows the saves since the index's writing changed, the last of each name, in name order.
struct Journal {
  struct Row {
    std::string name;
    Stamp stamp;
    bool readable = false;
    std::string summary;
    EntryView view() const { return {name, stamp, readable, summary}; }
  };
  std::vector<Row> rows;
  // The directory's stamp after the latest save: what the index and the journal together
  // describe.
  std::optional<DirStamp> dir;
};

void putDir(std::string& out, const DirStamp& d) {
  put(out, d.inode);
  put(out, d.mtimeSec);
  put(out, d.mtimeNsec);
}

bool getDir(Cursor& in, DirStamp& d) {
  return in.get(d.inode) && in.get(d.mtimeSec) && in.get(d.mtimeNsec);
}

// A journal record: its payload's length and checksum, then the directory's stamps just before
// and just after the save's rename, and the file's entry.
std::string encodeRecord(const DirStamp& before, const DirStamp& after, const EntryView& e,
                         int64_t nowSec) {
  std::string payload;
  putDir(payload, before);
  putDir(payload, after);
  encodeEntry(payload, e, nowSec);
  std::string out;
  put(out, static_cast<uint32_t>(payload.size()));
  put(out, hashOf(payload));
  out += payload;
  return out;
}

std::string journalHeader(uint64_t nonce) {
  std::string out(kJournalMagic, sizeof kJournalMagic);
  put(out, kVersion);
  put(out, nonce);
  return out;
}

// The journal of the index whose header is `index`. A journal of another index is none. The
// records must follow on from one another: each save's "before" stamp the last one's "after",
// the first one's the index's own. A record torn or damaged, or a change between two records
// that no record tells of (a file added by hand, a save's record lost), ends the journal there;
// the directory then shows as changed behind it.
Journal readJournal(const std::string& path, const Header& index) {
  Journal j;
  auto bytes = fsys::ReadFile(path, {.maxBytes = size_t{kJournalLimit} * 2, .followLinks = false});
  if (!bytes || bytes->size() < kJournalHeaderSize ||
      bytes->compare(0, kJournalHeaderSize, journalHeader(index.nonce)) != 0) {
    return j;
  }
  const std::string_view all = *bytes;
  DirStamp expected = index.dir;
  for (size_t at = kJournalHeaderSize;;) {
    Cursor head(all.substr(at));
    uint32_t len = 0;
    uint64_t sum = 0;
    if (!head.get(len) || !head.get(sum) || all.size() - at - 12 < len) break;
    const std::string_view payload = all.substr(at + 12, len);
    if (hashOf(payload) != sum) break;
    Cursor p(payload);
    DirStamp before, after;
    EntryView e;
    if (!getDir(p, before) || !getDir(p, after) || !parseEntry(p, e) || !p.done() ||
        before != expected) {
      break;
    }
    j.rows.push_back({std::string(e.name), e.stamp, e.readable, std::string(e.summary)});
    j.dir = expected = after;
    at += 12 + len;
  }
  std::stable_sort(j.rows.begin(), j.rows.end(),
                   [](const Journal::Row& a, const Journal::Row& b) { return a.name < b.name; });
  // Of the records of one name, the last one holds.
  std::vector<Journal::Row> last;
  for (size_t i = 0; i < j.rows.size(); ++i) {
    if (i + 1 < j.rows.size() && j.rows[i + 1].name == j.rows[i].name) continue;
    last.push_back(std::move(j.rows[i]));
  }
  j.rows = std::move(last);
  return j;
}

// The index's entries with the journal's rows laid over them, in name order.
class Entries {
 public:
  Entries(IndexReader& index, const Journal& journal) : index_(index), journal_(journal) {}
  // The view holds until the next call.
  bool Next(EntryView& e) {
    if (pending_) {
      pending_ = false;
      haveIndexed_ = index_.Next(indexed_);
    }
    const auto& rows = journal_.rows;
    if (at_ < rows.size() && (!haveIndexed_ || std::string_view(rows[at_].name) <= indexed_.name)) {
      pending_ = haveIndexed_ && rows[at_].name == indexed_.name;
      e = rows[at_++].view();
      return true;
    }
    if (!haveIndexed_) return false;
    e = indexed_;
    pending_ = true;
    return true;
  }
  bool Intact() const { return index_.Intact(); }

 private:
  IndexReader& index_;
  const Journal& journal_;
  size_t at_ = 0;
  EntryView indexed_;
  bool haveIndexed_ = false;
  bool pending_ = true;  // the index entry under the cursor is used up
};

uint64_t newNonce(const RandomFunc& random) {
  static std::atomic<uint64_t> seq{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t n =
      static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
  n ^= static_cast<uint64_t>(::getpid()) << 40;
  n ^= (seq.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
  if (random) n ^= (static_cast<uint64_t>(random()) << 32) | random();
  return n;
}

int64_t nowSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

}  // namespace

namespace {

SeriesState stateOf(models::SeriesShape s) {
  switch (s) {
    case models::SeriesShape::Null:
      return SeriesState::NotFetched;
    case models::SeriesShape::Empty:
      return SeriesState::Empty;
    case models::SeriesShape::Values:
      return SeriesState::Present;
  }
  return SeriesState::NotFetched;
}

// The summary: ID, name, description, sport, date, the figures, the series' states.
void encodeSummary(const Activity& a, SeriesState heartRate, SeriesState elevation,
                   std::string& out) {
  const models::ActivityMetrics& m = a.Metrics;
  putText(out, a.ID);
  putText(out, a.Name);
  putText(out, a.Description);
  putText(out, a.Type);
  put(out, a.Date.Unix());
  put(out, a.Date.Nanosecond());
  put(out, a.Date.Offset());
  put(out, int64_t{a.Duration});
  put(out, a.Distance);
  put(out, a.Elevation);
  put(out, a.Calories);
  put(out, m.AvgHeartRate);
  put(out, m.MaxHeartRate);
  put(out, m.AvgPace);
  put(out, m.AvgSpeed);
  put(out, m.ElevationGain);
  put(out, m.ElevationLoss);
  put(out, m.TrainingStress);
  put(out, m.RecoveryTime);
  put(out, m.IntensityFactor);
  put(out, static_cast<uint8_t>(heartRate));
  put(out, static_cast<uint8_t>(elevation));
  put(out, a.StartTimeLocal.Unix());
  put(out, a.StartTimeLocal.Nanosecond());
  put(out, a.StartTimeLocal.Offset());
}

}  // namespace

void EncodeSummary(const Activity& a, std::string& out) {
  encodeSummary(a, StateOf(a.Metrics.HeartRateData), StateOf(a.Metrics.ElevationData), out);
}

void EncodeSummary(const models::ActivityOutline& o, std::string& out) {
  encodeSummary(o.activity, stateOf(o.heartRate), stateOf(o.elevation), out);
}

bool DecodeSummary(std::string_view bytes, ActivitySummary& out) {
  Cursor in(bytes);
  auto a = std::make_shared<Activity>();
  models::ActivityMetrics& m = a->Metrics;
  std::string_view id, name, description, type;
  int64_t sec = 0, duration = 0, localSec = 0;
  int32_t nsec = 0, offset = 0, localNsec = 0, localOffset = 0;
  uint8_t hr = 0, elevation = 0;
  const bool ok = in.text(id) && in.text(name) && in.text(description) && in.text(type) &&
                  in.get(sec) && in.get(nsec) && in.get(offset) && in.get(duration) &&
                  in.get(a->Distance) && in.get(a->Elevation) && in.get(a->Calories) &&
                  in.get(m.AvgHeartRate) && in.get(m.MaxHeartRate) && in.get(m.AvgPace) &&
                  in.get(m.AvgSpeed) && in.get(m.ElevationGain) && in.get(m.ElevationLoss) &&
                  in.get(m.TrainingStress) && in.get(m.RecoveryTime) && in.get(m.IntensityFactor) &&
                  in.get(hr) && in.get(elevation) && in.get(localSec) && in.get(localNsec) &&
                  in.get(localOffset) && in.done() && validState(hr) && validState(elevation) &&
                  nsec >= 0 && nsec < 1000000000 && localNsec >= 0 && localNsec < 1000000000;
  if (!ok) return false;
  a->StartTimeLocal = tether::types::Time::FromUnix(localSec, localNsec, localOffset);
  a->ID = id;
  a->Name = name;
  a->Description = description;
  a->Type = type;
  a->Date = tether::types::Time::FromUnix(sec, nsec, offset);
  a->Duration = duration;
  out.activity = std::move(a);
  out.heartRate = static_cast<SeriesState>(hr);
  out.elevation = static_cast<SeriesState>(elevation);
  return true;
}

bool AddSummaryRow(std::string_view bytes, std::string_view file, SummaryList& list) {
  Cursor in(bytes);
  std::string_view id, name, description, type;
  int64_t sec = 0, duration = 0, localSec = 0;
  int32_t nsec = 0, offset = 0, localNsec = 0, localOffset = 0;
  uint8_t hr = 0, elevation = 0;
  SummaryList::Figures f;
  // The list draws neither elevation, calories and heart rates nor the five figures after
  // the speed.
  const bool ok = in.text(id) && in.text(name) && in.text(description) && in.text(type) &&
                  in.get(sec) && in.get(nsec) && in.get(offset) && in.get(duration) &&
                  in.get(f.distance) && in.skip(4 * 8) && in.get(f.avgPace) && in.get(f.avgSpeed) &&
                  in.skip(5 * 8) && in.get(hr) && in.get(elevation) && in.get(localSec) &&
                  in.get(localNsec) && in.get(localOffset) && in.done() && validState(hr) &&
                  validState(elevation) && nsec >= 0 && nsec < 1000000000 && localNsec >= 0 &&
                  localNsec < 1000000000;
  if (!ok) return false;
  // The list shows and sorts by the local start (the same instant as the date).
  const auto local = tether::types::Time::FromUnix(localSec, localNsec, localOffset);
  f.date = local.IsZero() ? tether::types::Time::FromUnix(sec, nsec, offset) : local;
  f.duration = duration;
  f.heartRate = static_cast<SeriesState>(hr);
  f.elevation = static_cast<SeriesState>(elevation);
  list.Add(id, name, type, file, f);
  return true;
}

Result<size_t> Verify(const std::string& path) {
  IndexReader r;
  if (!r.Open(path)) return Fail("not a summary index of this version");
  EntryView e;
  size_t n = 0;
  while (r.Next(e)) {
    ActivitySummary s;
    if (e.readable && !DecodeSummary(e.summary, s)) return Fail("summary index damaged");
    ++n;
  }
  if (!r.Intact()) return Fail("summary index damaged");
  return n;
}

std::optional<DirStamp> DirStampOf(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return DirStamp{st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void RecordSave(const std::string& dataDir, const std::string& activitiesDir,
                const std::string& name, const Activity& written,
                const std::optional<DirStamp>& before) {
  if (!before) return;
  const std::string indexPath = fsys::Join(dataDir, kIndexFileName);
  std::optional<Header> header;
  {
    const int fd = ::open(indexPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;  // no index: the next read builds one from the files
    char head[kHeaderSize];
    if (::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head)) {
      header = decodeHeader(std::string_view(head, sizeof head));
    }
    ::close(fd);
  }
  if (!header) return;
  struct stat file {
  }, dir{};
  if (::stat(fsys::Join(activitiesDir, name).c_str(), &file) != 0 ||
      ::stat(activitiesDir.c_str(), &dir) != 0) {
    return;
  }
  const std::string journalPath = fsys::Join(dataDir, kJournalFileName);
  const int fd = ::open(journalPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // One saver at a time decides whether the journal is this index's and appends to it.
  if (::flock(fd, LOCK_EX) != 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= kJournalLimit) return;
  const std::string head = journalHeader(header->nonce);
  char have[kJournalHeaderSize];
  const bool ours = st.st_size >= static_cast<off_t>(kJournalHeaderSize) &&
                    ::pread(fd, have, sizeof have, 0) == static_cast<ssize_t>(sizeof have) &&
                    std::string_view(have, sizeof have) == head;
  std::string out;
  off_t at = st.st_size;
  if (!ours) {
    if (::ftruncate(fd, 0) != 0) return;
    out = head;
    at = 0;
  }
  std::string summary;
  EncodeSummary(written, summary);
  const EntryView e{
      name, {file.st_size, file.st_mtim.tv_sec, file.st_mtim.tv_nsec, file.st_ino}, true, summary};
  out +=
      encodeRecord(*before, {dir.st_ino, dir.st_mtim.tv_sec, dir.st_mtim.tv_nsec}, e, nowSeconds());
  // One write: a reader sees the record whole, or torn and then not believed.
  (void)::pwrite(fd, out.data(), out.size(), at);
}

}  // namespace index_detail

namespace {

using index_detail::DirStamp;
using index_detail::EntryView;
using index_detail::Stamp;

// Where a read's summaries go, in file name order; finish puts them newest first.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void reserve(size_t rows, size_t bytes) = 0;
  // False when the summary does not decode.
  virtual bool add(std::string_view file, std::string_view summary) = 0;
  virtual void clear() = 0;
  virtual void finish() = 0;
};

class RowSink : public Sink {
 public:
  explicit RowSink(SummaryList& list) : list_(list) {}
  // The texts take a part of the index's bytes; capacity reserved but never touched costs
  // no memory.
  void reserve(size_t rows, size_t bytes) override { list_.Reserve(rows, bytes); }
  bool add(std::string_view file, std::string_view summary) override {
    return index_detail::AddSummaryRow(summary, file, list_);
  }
  void clear() override { list_.Clear(); }
  void finish() override { list_.SortNewestFirst(); }

 private:
  SummaryList& list_;
};

class FullSink : public Sink {
 public:
  explicit FullSink(std::vector<ActivitySummary>& list) : list_(list) {}
  void reserve(size_t rows, size_t) override { list_.reserve(rows); }
  bool add(std::string_view file, std::string_view summary) override {
    ActivitySummary s;
    if (!index_detail::DecodeSummary(summary, s)) return false;
    s.file = file;
    list_.push_back(std::move(s));
    return true;
  }
  void clear() override { list_.clear(); }
  void finish() override {
    // The sort LoadAll makes, on the same sequence: equal dates end in the same order.
    std::sort(list_.begin(), list_.end(), [](const ActivitySummary& a, const ActivitySummary& b) {
      return a.activity->Date > b.activity->Date;
    });
  }

 private:
  std::vector<ActivitySummary>& list_;
};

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

// The directory's activity files with their stamps, names packed in one buffer.
struct Listing {
  struct File {
    uint64_t nameAt;
    uint32_t nameLen;
    bool present;  // its stamp could be taken
    Stamp stamp;
  };
  std::string names;
  std::vector<File> files;
  std::string_view name(size_t i) const {
    return std::string_view(names).substr(files[i].nameAt, files[i].nameLen);
  }
};

// A file read again: its summary, or nothing when it does not decode.
struct Fresh {
  bool readable = false;
  std::string summary;
};

Fresh readFresh(int dirfd, const std::string& name, std::string& buf) {
  Fresh f;
  auto data = fsys::ReadFileAt(dirfd, name, buf);
  if (!data) return f;
  // The series' values are not needed here, only their states.
  auto a = models::UnmarshalActivityOutline(*data);
  if (!a) return f;
  index_detail::EncodeSummary(*a, f.summary);
  f.readable = true;
  return f;
}

}  // namespace

namespace {

struct ReadOutcome {
  bool everyFileChecked = false;
  bool changed = false;
};

struct Paths {
  std::string index;
  std::string journal;
};

// Every file's stamp compared with the index, the files it does not describe as they are now
// read again, and the index written again when anything differs.
ReadOutcome checkEveryFile(DIR* d, const std::string& dir, const DirStamp& stamp,
                           const Paths& paths, bool listWhenUnchanged, Sink& sink,
                           const RandomFunc& random, tether::Status& failed) {
  const int dirfd = ::dirfd(d);
  Listing listing;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        failed = Fail(fsys::PathError("readdirent", dir, errno));
        return {};
      }
      break;
    }
    if (!isActivityFileName(e->d_name)) continue;
    const std::string_view name = e->d_name;
    listing.files.push_back({listing.names.size(), static_cast<uint32_t>(name.size()), false, {}});
    listing.names.append(name);
  }
  std::vector<Listing::File>& files = listing.files;
  const std::string_view names = listing.names;
  const auto nameOf = [names](const Listing::File& f) { return names.substr(f.nameAt, f.nameLen); };
  std::sort(files.begin(), files.end(),
            [&](const Listing::File& a, const Listing::File& b) { return nameOf(a) < nameOf(b); });
  const size_t n = files.size();

  forEachIndex(n, threadsFor(n, 4096), [&](size_t i) {
    const std::string name(listing.name(i));
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, 0) != 0) return;
    files[i].stamp = {st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ino};
    files[i].present = true;
  });

  // Both sides are in name order: one pass pairs them.
  index_detail::IndexReader index;
  bool intact = index.Open(paths.index);
  index_detail::Journal journal;
  if (intact) journal = index_detail::readJournal(paths.journal, index.header());
  const DirStamp described = journal.dir.value_or(index.header().dir);
  if (listWhenUnchanged) sink.reserve(n, intact ? index.header().size : 0);
  std::vector<size_t> stale;
  // What the index said of each stale file it knew: a file read again unchanged (its stamp
  // moved, or was not to be trusted yet) is no change to the list.
  std::vector<std::optional<Fresh>> before;
  size_t removed = 0, i = 0;
  if (intact) {
    index_detail::Entries entries(index, journal);
    EntryView e;
    while (entries.Next(e)) {
      while (i < n && listing.name(i) < e.name) {
        stale.push_back(i++);
        before.emplace_back();
      }
      if (i < n && listing.name(i) == e.name) {
        if (!files[i].present || files[i].stamp != e.stamp) {
          stale.push_back(i);
          before.emplace_back(Fresh{e.readable, std::string(e.summary)});
        }
        // Stale or not, the list holds it as the index says until the files say otherwise.
        if (listWhenUnchanged && e.readable && !sink.add(e.name, e.summary)) {
          intact = false;
          break;
        }
        ++i;
      } else {
        ++removed;
      }
    }
    intact = intact && entries.Intact();
  }
  if (!intact) {
    stale.clear();
    before.clear();
    removed = i = 0;
  }
  while (i < n) {
    stale.push_back(i++);
    before.emplace_back();
  }
  if (stale.empty() && removed == 0 && intact && described == stamp && journal.rows.empty()) {
    if (listWhenUnchanged) sink.finish();
    return {true, false};
  }

  // fresh[k - freshFrom] is stale file k read again.
  std::vector<Fresh> fresh;
  size_t freshFrom = 0;
  const auto readStale = [&](size_t from, size_t to) {
    fresh.clear();
    fresh.resize(to - from);
    freshFrom = from;
    forEachIndex(to - from, threadsFor(to - from, 128), [&](size_t j) {
      thread_local std::string buf;
      fresh[j] = readFresh(dirfd, std::string(listing.name(stale[from + j])), buf);
    });
  };
  bool changed = removed > 0 || !intact ||
                 std::any_of(before.begin(), before.end(), [](const auto& b) { return !b; });
  // Known to change, the files are read a block at a time as they are written: a store read
  // whole for the first time holds a block of summaries, not all of them.
  const bool blocks = changed;
  if (!blocks) {
    readStale(0, stale.size());
    for (size_t k = 0; k < stale.size() && !changed; ++k) {
      changed = before[k]->readable != fresh[k].readable || before[k]->summary != fresh[k].summary;
    }
  }
  before = {};
  // The index and its journal describe the directory as it stands, only the saved files' stamps
  // are still too new to trust. While the directory's own is too, a new index could not be
  // trusted either: both stay as they are, and a later check folds the journal in.
  if (!changed && described == stamp &&
      index_detail::racy(stamp.mtimeSec, index_detail::nowSeconds())) {
    if (listWhenUnchanged) sink.finish();
    return {true, false};
  }

  // The list is built again unless the pass above already holds it whole.
  const bool feed = changed;
  if (feed) {
    sink.clear();
    sink.reserve(n, intact ? index.header().size : 0);
  }
  index_detail::IndexWriter writer(paths.index, index_detail::nowSeconds());
  const bool reread = intact && index.Rewind();
  index_detail::Entries entries(index, journal);
  EntryView e;
  bool haveE = false;
  std::string buf;
  size_t k = 0;
  for (i = 0; i < n; ++i) {
    const std::string_view name = listing.name(i);
    EntryView out;
    Fresh late;
    if (k < stale.size() && stale[k] == i) {
      constexpr size_t kBlock = 1024;
      if (blocks && k >= freshFrom + fresh.size()) readStale(k, std::min(stale.size(), k + kBlock));
      const Fresh& f = fresh[k++ - freshFrom];
      out = {name, files[i].present ? files[i].stamp : Stamp{}, f.readable, f.summary};
    } else {
      while (reread && (haveE = entries.Next(e)) && e.name < name) {
      }
      if (reread && haveE && e.name == name) {
        out = e;
      } else {
        // Not where the first pass found it: read the file itself.
        late = readFresh(dirfd, std::string(name), buf);
        out = {name, files[i].stamp, late.readable, late.summary};
      }
    }
    if (feed && out.readable && !sink.add(name, out.summary)) {
      late = readFresh(dirfd, std::string(name), buf);
      out = {name, files[i].present ? files[i].stamp : Stamp{}, late.readable, late.summary};
      if (out.readable) sink.add(name, out.summary);
    }
    writer.Add(out);
  }
  if (writer.Commit(index_detail::newNonce(random), stamp)) ::unlink(paths.journal.c_str());
  if (feed || listWhenUnchanged) sink.finish();
  return {true, changed};
}

Result<ReadOutcome> readSummaries(const std::string& dataDir, const std::string& dir,
                                  const std::shared_ptr<const tether::Error>& createError,
                                  SummaryCheck check, bool listWhenUnchanged, Sink& sink,
                                  const RandomFunc& random) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    const int err = errno;
    if (err == ENOENT && createError) return Fail(*createError);
    return Fail(fsys::PathError("open", dir, err));
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  // Taken before the listing: a change made while it runs leaves the stamp behind.
  DirStamp stamp;
  if (struct stat st{}; ::fstat(::dirfd(d), &st) == 0) {
    stamp = {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  const Paths paths{fsys::Join(dataDir, kIndexFileName), fsys::Join(dataDir, kJournalFileName)};

  if (check == SummaryCheck::DirectoryOnly) {
    index_detail::IndexReader index;
    if (index.Open(paths.index)) {
      const index_detail::Journal journal =
          index_detail::readJournal(paths.journal, index.header());
      if (journal.dir.value_or(index.header().dir) == stamp) {
        sink.reserve(index.header().count + journal.rows.size(), index.header().size);
        index_detail::Entries entries(index, journal);
        EntryView e;
        bool ok = true;
        while (ok && entries.Next(e)) ok = !e.readable || sink.add(e.name, e.summary);
        if (ok && entries.Intact()) {
          sink.finish();
          return ReadOutcome{false, false};
        }
        sink.clear();
      }
    }
  }
  tether::Status failed;
  const ReadOutcome r =
      checkEveryFile(d, dir, stamp, paths, listWhenUnchanged, sink, random, failed);
  if (!failed) return Fail(failed.error());
  return r;
}

}  // namespace

Result<std::vector<ActivitySummary>> ActivityStorage::LoadSummaries() const {
  std::vector<ActivitySummary> list;
  FullSink sink(list);
  auto read = readSummaries(dataDir_, activitiesDir(), createError_, SummaryCheck::EveryFile, true,
                            sink, random_);
  if (!read) return Fail(read.error());
  return list;
}

Result<ActivityStorage::Summaries> ActivityStorage::ReadSummaries(SummaryCheck check,
                                                                  bool listWhenUnchanged) const {
  Summaries out;
  RowSink sink(out.list);
  auto read = readSummaries(dataDir_, activitiesDir(), createError_, check, listWhenUnchanged, sink,
                            random_);
  if (!read) return Fail(read.error());
  out.everyFileChecked = read->everyFileChecked;
  out.changed = read->changed;
  return out;
}

Result<Activity> ActivityStorage::LoadFile(std::string_view name) const {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return Fail(fmt::format("not an activity file name: {}", name));
  }
  return loadActivity(fsys::Join(activitiesDir(), name));
}

Result<Activity> ActivityStorage::IndexedSummary(std::string_view name) const {
  index_detail::IndexReader index;
  if (!index.Open(fsys::Join(dataDir_, kIndexFileName))) return Fail("no summary index");
  const index_detail::Journal journal =
      index_detail::readJournal(fsys::Join(dataDir_, kJournalFileName), index.header());
  index_detail::Entries entries(index, journal);
  EntryView e;
  while (entries.Next(e)) {
    if (e.name < name) continue;
    ActivitySummary s;
    if (e.name != name || !e.readable || !index_detail::DecodeSummary(e.summary, s)) break;
    // Not believed unless the index is whole.
    while (entries.Next(e)) {
    }
    if (!entries.Intact()) break;
    return *s.activity;
  }
  return Fail(fmt::format("no summary of {}", name));
}

}  // namespace pacedeck::storage
