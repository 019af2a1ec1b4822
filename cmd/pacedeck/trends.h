#pragma once
// `pacedeck trends` and `pacedeck records`: the Trends screen's tables on standard output, from
// the stored activities alone (nothing is fetched).

#include <ostream>
#include <string>

#include "internal/config/config.h"
#include "internal/trends/records.h"
#include "internal/trends/volume.h"
#include "tether/types/time.h"

namespace pacedeck::cmd {

struct TrendsOptions {
  std::string Period = "week";       // week, month or year
  std::string Measure = "distance";  // distance, time, elevation or count
  std::string Sport;                 // a sport's key or shown name; empty for all
  bool JSON = false;
};

struct RecordsOptions {
  std::string Sport;
  bool JSON = false;
};

// Each prints its table (or JSON) on `out`, notes and errors on `err`; status 1 on failure.
// `now` gives today (in the machine's zone).
int RunTrends(const TrendsOptions& options, std::ostream& out, std::ostream& err,
              const config::Environment& env = config::SystemEnvironment(),
              const tether::types::Clock& now = tether::types::SystemNow);
int RunRecords(const RecordsOptions& options, std::ostream& out, std::ostream& err,
               const config::Environment& env = config::SystemEnvironment());

// The tables themselves, for the commands and their tests.
std::string TrendsTable(const trends::Volume& v);
std::string TrendsJSON(const trends::Volume& v);
std::string RecordsTable(const std::vector<trends::Best>& bests);
std::string RecordsJSON(const std::vector<trends::Best>& bests);

}  // namespace pacedeck::cmd
