/*
 * Turns stored activities into plain rows and weeds out those with impossible figures. RowsFrom
 * fills rows from the in-memory list, on several threads when it is large, while LoadRows reads
 * the store's summaries and goes through RowOf. Both take the day from DayOf, so they agree on
 * where a day ends. DropImplausible then edits the rows in place and returns notes, which
 * NotesForLog can shorten.
 */
#include "internal/trends/rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

namespace pacedeck::trends {

Day DayOf(const tether::types::Time& t) {
  const int64_t local = t.Unix() + t.Offset();
  // Division rounds toward zero, so a negative remainder takes one day more off: one second before
  // 1970 gives 0 - 1 = -1, not day 0.
  return static_cast<Day>(local / 86400 - (local % 86400 < 0 ? 1 : 0));
}

// The one place that says which day an activity belongs to.
Day ActivityDay(const models::Activity& a) { return DayOf(models::LocalStart(a)); }

Day Today(const tether::types::Time& now) { return DayOf(now.Local()); }

Row RowOf(const models::Activity& a, std::string_view file) {
  Row r;
  r.day = ActivityDay(a);
  // The instant comes from Date even where the day comes from a separate local start, so sorting
  // by start follows real time.
  r.start = a.Date.Unix();
  r.sport = a.Type;
  r.distance = a.Distance;
  r.duration = static_cast<double>(a.Duration) / static_cast<double>(tether::types::kSecond);
  r.elevation = a.Elevation;
  r.id = a.ID;
  r.name = a.Name;
  r.file = std::string(file);
  return r;
}

namespace {

// Writes only out[from] up to out[to - 1]. The vector already has its full size, so threads with
// separate ranges need no lock.
void fillRows(const storage::SummaryList& list, size_t from, size_t to, std::vector<Row>& out) {
  for (size_t i = from; i < to; ++i) {
    // Field by field rather than through RowOf: a whole activity per row costs twice as much.
    Row& r = out[i];
    const tether::types::Time date = list.Date(i);
    r.day = DayOf(date);  // as ActivityDay: the list keeps the local start
    r.start = date.Unix();
    r.sport = list.Type(i);
    r.distance = list.Distance(i);
    r.duration =
        static_cast<double>(list.Duration(i)) / static_cast<double>(tether::types::kSecond);
    r.elevation = list.ElevationGain(i);
    r.id = list.ID(i);
    r.name = list.Name(i);
    r.file = list.File(i);
  }
}

}  // namespace

std::vector<Row> RowsFrom(const storage::SummaryList& list) {
  std::vector<Row> out(list.size());
  // A large store's rows are made on a few threads: they are what the Trends screen waits for.
  constexpr size_t kPerThread = 25'000;
  // One thread per full 25,000 rows, from one to four and no more than the hardware reports; a
  // report of 0 counts as one. 60,000 rows give two threads.
  const size_t threads = std::clamp<size_t>(
      list.size() / kPerThread, 1, std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  // Rounded up so that no row is left over: 100,001 rows on four threads make steps of 25,001, and
  // the last range is cut at the list's end.
  const size_t step = (list.size() + threads - 1) / threads;
  std::vector<std::thread> workers;
  for (size_t t = 1; t < threads; ++t) {
    workers.emplace_back(fillRows, std::cref(list), t * step, std::min(list.size(), (t + 1) * step),
                         std::ref(out));
  }
  // The calling thread takes the first share, which is the whole list when there is one thread.
  fillRows(list, 0, std::min(list.size(), step), out);
  // The workers hold references to `list` and `out`, so they must end before the return.
  for (std::thread& w : workers) w.join();
  return out;
}

tether::Result<std::vector<Row>> LoadRows(const storage::ActivityStorage& store) {
  // The database's summary rows, every figure of them: the list's own rows lack the climb.
  auto read = store.LoadSummaries();
  if (!read) return tether::Fail(read.error());
  std::vector<Row> out;
  out.reserve(read->size());
  for (const storage::ActivitySummary& s : *read) out.push_back(RowOf(*s.activity, s.file));
  return out;
}

namespace {

struct SportLimits {
  double distance, speed;
};

SportLimits limitsOf(std::string_view sport, const Limits& l) {
  switch (models::EffortOf(sport)) {
    case models::Effort::Speed:
      return {l.rideDistance, l.rideSpeed};
    case models::Effort::PacePer100m:
      return {l.swimDistance, l.swimSpeed};
    case models::Effort::PacePerKm:
      break;
  }
  // Every effort other than speed and pace per 100 m gets the foot limits.
  return {l.footDistance, l.footSpeed};
}

}  // namespace

// The first test that fails gives the reason. The finite checks come before the limits, since a
// NaN would pass a plain "greater than".
std::string Implausible(const Row& r, const Limits& limits) {
  if (r.day < 0) return "no start date (before 1970)";
  // Written so that NaN fails each test.
  if (!(r.distance >= 0) || !std::isfinite(r.distance)) return "negative or unreadable distance";
  if (!(r.duration >= 0) || !std::isfinite(r.duration)) return "negative or unreadable duration";
  if (!(r.elevation >= 0) || !std::isfinite(r.elevation))
    return "negative or unreadable elevation gain";
  const SportLimits sport = limitsOf(r.sport, limits);
  if (r.distance > sport.distance) return fmt::format("distance of {:.1f} km", r.distance / 1000);
  // Speed is judged only from 1 km up and with a duration: 42.2 km in 20 minutes is 126.6 km/h,
  // too fast on foot.
  if (r.distance >= 1000 && r.duration > 0 && r.distance / r.duration * 3.6 > sport.speed)
    return fmt::format("average speed of {:.1f} km/h", r.distance / r.duration * 3.6);
  if (r.duration > limits.duration)
    return fmt::format("duration of {:.1f} days", r.duration / 86400);
  if (r.elevation > limits.elevation) return fmt::format("elevation gain of {:.0f} m", r.elevation);
  return {};
}

std::vector<std::string> DropImplausible(std::vector<Row>& rows, const Limits& limits) {
  std::vector<std::string> notes;
  // The test writes the note as it rejects a row; the rows that stay keep their order.
  std::erase_if(rows, [&](const Row& r) {
    std::string why = Implausible(r, limits);
    if (why.empty()) return false;
    notes.push_back(
        fmt::format("Left out of trends and bests: activity {} ({}): {}", r.id, r.name, why));
    return true;
  });
  return notes;
}

std::vector<std::string> NotesForLog(const std::vector<std::string>& notes, size_t max) {
  if (notes.size() <= max) return notes;
  // With 30 notes and a `max` of 20 this makes 21 lines, the last one counting the other 10.
  std::vector<std::string> out(notes.begin(), notes.begin() + static_cast<ptrdiff_t>(max));
  out.push_back(
      fmt::format("Left out of trends and bests: {} more activities", notes.size() - max));
  return out;
}

}  // namespace pacedeck::trends
