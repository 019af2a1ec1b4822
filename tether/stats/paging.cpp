#include "tether/stats/paging.h"

#include "tether/utils/camel_to_snake.h"

namespace tether::stats {
using types::AddDays;
using types::DateText;

namespace {

// Far beyond any real range, near enough to keep every year an int and every second an int64.
constexpr int64_t kMaxDayShift = 1'000'000'000;

void replaceFirst(std::string& s, std::string_view what, std::string_view with) {
  if (auto pos = s.find(what); pos != std::string::npos) s.replace(pos, what.size(), with);
}

}  // namespace

Result<std::string> PagePath(std::string_view templ, const types::Time& end, int64_t period) {
  std::string path(templ);
  if (path.find("daily") != std::string::npos) {
    // period - 1 computed without overflow for the most negative period.
    if (period < -kMaxDayShift) return Fail("date out of range");
    auto start = AddDays(end, 1 - period);
    if (!start) return Fail(start.error());
    replaceFirst(path, "{start}", DateText(*start));
    replaceFirst(path, "{end}", DateText(end));
  } else {
    replaceFirst(path, "{end}", DateText(end));
    replaceFirst(path, "{period}", std::to_string(period));
  }
  return path;
}

Entries FlattenEntries(const std::optional<json::Value>& answer) {
  Entries out;
  if (!answer || !answer->is_array()) return out;
  for (const auto& element : *answer) {
    if (!element.is_object()) {
      out.push_back(element);
      continue;
    }
    json::Value entry = element;
    if (auto it = entry.find("values"); it != entry.end() && it->is_object()) {
      const json::Value values = *it;
      for (const auto& [key, value] : values.items()) entry[key] = value;
      // Removed after the copy, so a "values" inside "values" goes as well.
      entry.erase("values");
    }
    out.push_back(utils::CamelToSnakeDict(entry));
  }
  return out;
}

Result<Entries> ListPages(const types::Time& end, int64_t period, int64_t page_size,
                          const PageFetcher& fetch) {
  std::vector<Entries> pages;  // newest first
  types::Time page_end = end;
  int64_t remaining = period;
  for (;;) {
    if (page_size <= 0 || remaining <= page_size) {
      auto last = fetch(page_end, remaining);
      if (!last) return Fail(last.error());
      pages.push_back(std::move(*last));
      break;
    }
    auto page = fetch(page_end, page_size);
    if (!page) return Fail(page.error());
    if (page->empty()) break;
    pages.push_back(std::move(*page));
    auto older = AddDays(page_end, -page_size);
    if (!older) return Fail(older.error());
    page_end = *older;
    remaining -= page_size;
  }
  Entries out;
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
    for (auto& e : *it) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tether::stats
