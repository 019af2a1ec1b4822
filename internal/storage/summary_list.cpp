/*
 * Keeps the activity list as fixed-size rows beside one shared text buffer. Add appends a row and
 * its four texts, and the accessors find a text again from the row's start offset and lengths.
 * Sorting reorders the rows alone, since each carries its own offset into the buffer. The text
 * accessors return views into that buffer, so a later Add, Clear or ShrinkToFit can leave them
 * dangling.
 */
#include "internal/storage/summary_list.h"

#include <algorithm>

namespace pacedeck::storage {

SeriesState StateOf(const std::optional<std::vector<double>>& series) {
  if (!series) return SeriesState::NotFetched;
  return series->empty() ? SeriesState::Empty : SeriesState::Present;
}

// Text k starts at textAt plus the lengths before it. With textAt 10 and lengths 3, 5, 3 and 7, k
// = 2 starts at 18 and runs for 3 bytes.
std::string_view SummaryList::text(size_t i, int k) const {
  const Row& r = rows_[i];
  size_t at = r.textAt;
  for (int j = 0; j < k; ++j) at += r.len[j];
  return std::string_view(text_).substr(at, r.len[k]);
}

tether::types::Time SummaryList::Date(size_t i) const {
  const Row& r = rows_[i];
  return tether::types::Time::FromUnix(r.dateSec, r.dateNsec, r.dateOffset);
}

models::Activity SummaryList::Activity(size_t i) const {
  const Row& r = rows_[i];
  models::Activity a;
  a.ID = ID(i);
  a.Name = Name(i);
  a.Type = Type(i);
  a.Date = Date(i);
  a.Duration = r.duration;
  a.Distance = r.distance;
  a.Elevation = r.elevationGain;
  a.Metrics.AvgPace = r.avgPace;
  a.Metrics.AvgSpeed = r.avgSpeed;
  return a;
}

void SummaryList::Add(std::string_view id, std::string_view name, std::string_view type,
                      std::string_view file, const Figures& f) {
  // textAt is the buffer's size before the append below, so the row has to be built first.
  Row r{f.date.Unix(),
        f.date.Nanosecond(),
        f.date.Offset(),
        f.duration,
        f.distance,
        f.avgPace,
        f.avgSpeed,
        f.elevationGain,
        text_.size(),
        {static_cast<uint32_t>(id.size()), static_cast<uint32_t>(name.size()),
         static_cast<uint32_t>(type.size()), static_cast<uint32_t>(file.size())},
        f.heartRate,
        f.elevation};
  text_.append(id).append(name).append(type).append(file);
  rows_.push_back(r);
}

void SummaryList::Add(const models::Activity& a, std::string_view file) {
  Add(a.ID, a.Name, a.Type, file,
      {models::LocalStart(a), a.Duration, a.Distance, a.Metrics.AvgPace, a.Metrics.AvgSpeed,
       a.Elevation, StateOf(a.Metrics.HeartRateData), StateOf(a.Metrics.ElevationData)});
}

void SummaryList::Reserve(size_t rows, size_t textBytes) {
  rows_.reserve(rows);
  text_.reserve(textBytes);
}

void SummaryList::Clear() {
  rows_ = {};
  text_ = {};
}

void SummaryList::SortNewestFirst() {
  // Small keys are sorted and the rows then moved once each: sorting the rows themselves moves
  // each of them many times.
  struct Key {
    int64_t sec;
    int32_t nsec;
    uint32_t at;
  };
  std::vector<Key> keys(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    keys[i] = {rows_[i].dateSec, rows_[i].dateNsec, static_cast<uint32_t>(i)};
  }
  // Instants are compared without their offsets. std::sort is not stable, so the position serves
  // as the last key: seconds 100, 200, 200 come out as positions 1, 2, 0.
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.sec != b.sec) return a.sec > b.sec;
    if (a.nsec != b.nsec) return a.nsec > b.nsec;
    return a.at < b.at;  // equal dates keep their order
  });
  std::vector<Row> sorted;
  sorted.reserve(rows_.size());
  for (const Key& k : keys) sorted.push_back(rows_[k.at]);
  rows_ = std::move(sorted);
}

void SummaryList::ShrinkToFit() {
  rows_.shrink_to_fit();
  text_.shrink_to_fit();
}

}  // namespace pacedeck::storage
