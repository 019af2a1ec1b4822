#include "tether/stats/base.h"

#include "tether/client/client.h"
#include "tether/utils/end_date.h"

namespace tether::stats {

Result<Entries> BaseStats::List(const types::Time& end, int64_t period,
                                const client::Client& c) const {
  const types::Time last = utils::FormatEndDate(end);
  return ListPages(last, period, PageSize, [&](const types::Time& page_end, int64_t days) {
    return fetchPage(page_end, days, c);
  });
}

Result<Entries> BaseStats::fetchPage(const types::Time& end, int64_t period,
                                     const client::Client& c) const {
  auto path = PagePath(Path, end, period);
  if (!path) return Fail(path.error());
  auto answer = c.ConnectAPI(*path, "GET");
  if (!answer) return Fail(answer.error());
  return FlattenEntries(*answer);
}

}  // namespace tether::stats
