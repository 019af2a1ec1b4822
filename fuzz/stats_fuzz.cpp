// Daily statistics on arbitrary answers: entry flattening, page paths from any template and
// the paging over any period and page size, with each page answered by one piece of the input.
// Every entry converted is named in snake case, and the paging returns every fetched entry.
//
// Input: end time (8 bytes), period (8), page size (2), then the path template and the page
// answers separated by "\n--\n".
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "tether/stats/paging.h"

namespace {

bool noCapitals(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tether;
  fuzzing::Reader in(data, size);
  // Ends the tool can ask for: days of the years 0 to 9999.
  constexpr int64_t kFirst = -62167219200, kSpan = 315569520000;
  const auto end = types::Time::FromUnix(
      kFirst + static_cast<int64_t>(in.Take<uint64_t>() % static_cast<uint64_t>(kSpan)));
  const auto period = in.Take<int64_t>();
  const int64_t pageSize = in.Take<int16_t>();
  const auto parts = fuzzing::SplitParts(in.Rest(), 2);

  (void)stats::PagePath(parts[0], end, period);

  size_t next = 1, fetched = 0;
  auto fetch = [&](const types::Time& pageEnd, int64_t days) -> Result<stats::Entries> {
    if (auto path = stats::PagePath(parts[0], pageEnd, days); !path) return Fail(path.error());
    if (next >= parts.size()) return stats::Entries{};
    std::optional<json::Value> answer;
    if (auto v = json::ParseFirst(parts[next++])) answer = std::move(*v);
    auto entries = stats::FlattenEntries(answer);
    for (const auto& e : entries) {
      if (!e.is_object()) continue;
      for (const auto& [key, value] : e.items())
        if (!noCapitals(key)) std::abort();
    }
    fetched += entries.size();
    return entries;
  };
  auto all = stats::ListPages(end, period, pageSize, fetch);
  if (all && all->size() != fetched) std::abort();
  return 0;
}
