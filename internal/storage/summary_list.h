#pragma once
// What the list of activities shows of each one, packed: a row of figures per activity and one
// buffer for all their texts. A store of 100,000 activities then costs a few megabytes instead
// of 100,000 whole records with their own strings.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/activity/activity.h"

namespace pacedeck::storage {

// What a file holds of one series, known without reading the series itself.
enum class SeriesState : uint8_t {
  NotFetched,  // null in the file
  Empty,       // fetched: the channel does not exist
  Present,
};

SeriesState StateOf(const std::optional<std::vector<double>>& series);

class SummaryList {
 public:
  // The figures of a row; the texts are passed beside them.
  struct Figures {
    tether::types::Time date;
    tether::types::Duration duration = 0;
    double distance = 0;
    double avgPace = 0;
    double avgSpeed = 0;
    double elevationGain = 0;  // metres
    SeriesState heartRate = SeriesState::NotFetched;
    SeriesState elevation = SeriesState::NotFetched;
  };

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }

  std::string_view ID(size_t i) const { return text(i, 0); }
  std::string_view Name(size_t i) const { return text(i, 1); }
  std::string_view Type(size_t i) const { return text(i, 2); }
  // The activity's file inside the activities directory.
  std::string_view File(size_t i) const { return text(i, 3); }
  // The activity's local start (models::LocalStart), the instant of its Date.
  tether::types::Time Date(size_t i) const;
  tether::types::Duration Duration(size_t i) const { return rows_[i].duration; }
  double Distance(size_t i) const { return rows_[i].distance; }
  double ElevationGain(size_t i) const { return rows_[i].elevationGain; }
  SeriesState HeartRate(size_t i) const { return rows_[i].heartRate; }
  SeriesState Elevation(size_t i) const { return rows_[i].elevation; }
  // The activity as far as the row knows it (ID, name, sport, date, duration, distance,
  // elevation gain, pace and speed: what the list and the trends draw); every other figure
  // zero, both series null.
  models::Activity Activity(size_t i) const;

  void Add(std::string_view id, std::string_view name, std::string_view type, std::string_view file,
           const Figures& f);
  // `a` without its series, which the states stand for.
  void Add(const models::Activity& a, std::string_view file);
  void Reserve(size_t rows, size_t textBytes);
  void Clear();
  // Newest first; equal dates keep the order they were added in (file name order).
  void SortNewestFirst();
  void ShrinkToFit();

 private:
  struct Row {
    int64_t dateSec;
    int32_t dateNsec;
    int32_t dateOffset;
    int64_t duration;
    double distance;
    double avgPace;
    double avgSpeed;
    double elevationGain;
    uint64_t textAt;  // ID, name, sport and file, one after another
    uint32_t len[4];
    SeriesState heartRate;
    SeriesState elevation;
  };
  std::string_view text(size_t i, int k) const;

  std::vector<Row> rows_;
  std::string text_;
};

}  // namespace pacedeck::storage
