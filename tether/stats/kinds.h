#pragma once
// The kinds of daily statistics over a range of days ending at a date, each a row of one table:
// its name, the path template of its pages and the most days one page may cover.

#include <cstdint>
#include <span>
#include <string_view>

#include "tether/errors/errors.h"
#include "tether/stats/paging.h"
#include "tether/types/time.h"

namespace tether::client {
class Client;
}

namespace tether::stats {

struct Kind {
  std::string_view name;  // as the tool's -stats option takes it
  std::string_view path;  // page path template (see PagePath)
  int64_t pageSize = 0;   // the most days one request may cover
};

// Every kind: steps, stress, hydration, intensity, sleep, hrv.
std::span<const Kind> Kinds();
// The kind called `name`, or null.
const Kind* FindKind(std::string_view name);

// The entries of the `period` days ending at `end`, oldest page first: plain objects with
// snake-case names, such as {"calendar_date": ..., "total_steps": ...}. Requests go out newest
// page first, each of the kind's page size but the oldest, which covers what remains; an empty
// page ends the paging.
Result<Entries> List(const Kind& kind, const types::Time& end, int64_t period,
                     const client::Client& c);

}  // namespace tether::stats
