#pragma once
// The health figures kept per day: one row per day and metric, with whether the day may still
// change (today and yesterday until the watch has synced), when it was fetched and the answer
// it was read from, so that a better reader can read it again without fetching. A day without
// data has no row; which days of a kind were asked for is kept apart, so such a day is not
// asked for again once settled.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tether/errors/errors.h"

namespace pacedeck::storage {

inline constexpr const char* kHealthFileName = "health.db";

struct HealthRow {
  std::string day;     // YYYY-MM-DD, the user's own calendar day
  std::string metric;  // such as "resting_hr_bpm"
  std::optional<double> value;
  std::string text;  // a qualifier instead of a figure ("BALANCED")
  bool provisional = false;
  int64_t fetchedAt = 0;  // seconds since 1970
  std::string raw;        // the answer (or its entry) the row was read from

  static HealthRow Figure(std::string day, std::string metric, double value, std::string raw) {
    HealthRow r;
    r.day = std::move(day);
    r.metric = std::move(metric);
    r.value = value;
    r.raw = std::move(raw);
    return r;
  }
  static HealthRow Qualifier(std::string day, std::string metric, std::string text,
                             std::string raw) {
    HealthRow r;
    r.day = std::move(day);
    r.metric = std::move(metric);
    r.text = std::move(text);
    r.raw = std::move(raw);
    return r;
  }
};

// What one answer of a kind covered: the days it was asked for, each provisional or settled.
struct HealthBatch {
  std::string kind;                  // "sleep", "hrv_night", ...
  std::map<std::string, bool> days;  // day -> provisional
  std::vector<HealthRow> rows;       // rows of those days only
  int64_t fetchedAt = 0;
};

class HealthStore {
 public:
  virtual ~HealthStore() = default;
  // Replaces what the kind stored for the batch's days by its rows, all or nothing.
  virtual tether::Status Put(const HealthBatch& batch) = 0;
  // Rows of the days from `from` to `to` (both included), by day then metric.
  virtual tether::Result<std::vector<HealthRow>> Range(const std::string& from,
                                                       const std::string& to) const = 0;
  // The days of `kind` already asked for between `from` and `to`: day -> provisional.
  virtual tether::Result<std::map<std::string, bool>> Covered(const std::string& kind,
                                                              const std::string& from,
                                                              const std::string& to) const = 0;
  virtual tether::Result<std::optional<std::string>> Setting(const std::string& key) const = 0;
  virtual tether::Status SetSetting(const std::string& key, const std::string& value) = 0;
};

// The store in the SQLite file `path`, made with its tables when missing.
tether::Result<std::unique_ptr<HealthStore>> OpenHealthStore(const std::string& path);

}  // namespace pacedeck::storage
