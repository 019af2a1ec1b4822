/*
 * Builds a fixed grid of days ending with the week of `today`. ComputeCalendar lays out empty
 * cells, adds each matching row to the cell its day offset picks, and shades only once the sums
 * are complete; the month names come last.
 */
#include "internal/trends/calendar.h"

#include <algorithm>

#include "internal/trends/volume.h"

namespace pacedeck::trends {

int ShadeOf(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds <= 30 * 60) return 1;
  if (seconds <= 60 * 60) return 2;
  if (seconds <= 120 * 60) return 3;
  return 4;
}

Calendar ComputeCalendar(const std::vector<Row>& rows, const std::string& sport, Day today) {
  Calendar c;
  // Back 51 weeks from this week's Monday: for 2026-06-30 that is 2025-07-07.
  c.first = WeekStart(today) - 7 * (kCalendarWeeks - 1);
  c.days.resize(static_cast<size_t>(kCalendarWeeks) * 7);
  for (size_t i = 0; i < c.days.size(); ++i) {
    c.days[i].day = c.first + static_cast<Day>(i);
    c.days[i].future = c.days[i].day > today;
  }
  for (const Row& r : rows) {
    // The day range also keeps the index below inside the grid.
    if (r.day < c.first || r.day > today || (!sport.empty() && r.sport != sport)) continue;
    CalendarDay& d = c.days[static_cast<size_t>(r.day - c.first)];
    d.seconds += r.duration;
    d.activities += 1;
  }
  for (CalendarDay& d : c.days) d.shade = ShadeOf(d.seconds);
  for (int col = 0; col < kCalendarWeeks; ++col) {
    const Day monday = c.first + col * 7;
    // The column holding a month's first day carries its name; so does the first column,
    // unless the next name would cover it.
    Day named = -1;
    for (Day d = monday; d < monday + 7 && named < 0; ++d) {
      if (MonthStart(d) == d) named = d;
    }
    if (named < 0 && col == 0) named = monday;
    if (named < 0) continue;
    if (c.months.size() == 1 && c.months[0].first == 0 && col < 4) c.months.clear();
    c.months.emplace_back(col, PeriodLabel(Period::Month, MonthStart(named)).substr(0, 3));
  }
  return c;
}

std::vector<Row> RowsOfDay(const std::vector<Row>& rows, const std::string& sport, Day day) {
  std::vector<Row> out;
  for (const Row& r : rows) {
    if (r.day == day && (sport.empty() || r.sport == sport)) out.push_back(r);
  }
  std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.start < b.start; });
  return out;
}

}  // namespace pacedeck::trends
