#pragma once
// The parts of the daily statistics that need no network: the path of one page, the shaping
// of a page's entries and the order of the page requests.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tether/errors/errors.h"
#include "tether/types/date.h"
#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace tether::stats {

using Entries = std::vector<json::Value>;

// The path of one page from a template. A template holding "daily" takes "{start}" (`period`
// - 1 days before `end`) and "{end}"; any other takes "{end}" and "{period}". Only the first
// occurrence of each placeholder is filled.
Result<std::string> PagePath(std::string_view templ, const types::Time& end, int64_t period);

// The entries of one answer: the elements of a non-empty array, each object with its "values"
// object lifted into it and its names converted to snake case. Elements that are not objects
// are kept as they are; a "values" that is not an object stays a member like any other. No
// content, an empty array or anything but an array gives no entries.
Entries FlattenEntries(const std::optional<json::Value>& answer);

// Pages of at most `page_size` days, requested newest first, the oldest covering what remains;
// an empty page ends the paging. The result holds the oldest page first. The first failure
// ends the paging and is returned alone.
using PageFetcher = std::function<Result<Entries>(const types::Time& end, int64_t period)>;
Result<Entries> ListPages(const types::Time& end, int64_t period, int64_t page_size,
                          const PageFetcher& fetch);

}  // namespace tether::stats
