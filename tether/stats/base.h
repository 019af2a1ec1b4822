#pragma once
// Daily statistics over a range of days ending at a date, fetched page by page.

#include <cstdint>
#include <string>

#include "tether/errors/errors.h"
#include "tether/stats/paging.h"
#include "tether/types/time.h"

namespace tether::client {
class Client;
}

namespace tether::stats {

// Every kind of daily statistics.
class Stats {
 public:
  virtual ~Stats() = default;
  // The entries of the `period` days ending at `end`, oldest page first: plain objects with
  // snake-case names, such as {"calendar_date": ..., "total_steps": ...}.
  virtual Result<Entries> List(const types::Time& end, int64_t period,
                               const client::Client& c) const = 0;
};

struct BaseStats {
  std::string Path;      // path template of the kind
  int64_t PageSize = 0;  // the most days one request may cover

  // Requests go out newest page first, each of PageSize days but the oldest, which covers what
  // remains; an empty page ends the paging.
  Result<Entries> List(const types::Time& end, int64_t period, const client::Client& c) const;
  // One request for the `period` days ending at `end`.
  Result<Entries> fetchPage(const types::Time& end, int64_t period, const client::Client& c) const;
};

}  // namespace tether::stats
