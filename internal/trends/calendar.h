#pragma once
// A year of days at a glance: the last 52 weeks, one cell a day (weeks as columns, Monday on
// top), each shaded in five steps by the day's training time.

#include <string>
#include <vector>

#include "internal/trends/rows.h"

namespace pacedeck::trends {

inline constexpr int kCalendarWeeks = 52;

struct CalendarDay {
  Day day = 0;
  double seconds = 0;  // training time of the day
  int activities = 0;
  int shade = 0;        // 0 nothing, 1 up to 30 min, 2 up to 1 h, 3 up to 2 h, 4 more
  bool future = false;  // after today: no cell
};

struct Calendar {
  Day first = 0;  // the Monday of the first column
  // kCalendarWeeks columns of seven days each, column by column.
  std::vector<CalendarDay> days;
  // Month names and the column each begins in ("Jul" over the week holding 1 July).
  std::vector<std::pair<int, std::string>> months;
  const CalendarDay& at(int column, int weekday) const { return days[column * 7 + weekday]; }
};

int ShadeOf(double seconds);

// The calendar ending with the week of `today`, of one sport (`sport` a key) or all (empty).
Calendar ComputeCalendar(const std::vector<Row>& rows, const std::string& sport, Day today);

// The rows of `day` (and of `sport`, when not empty), in the order they started.
std::vector<Row> RowsOfDay(const std::vector<Row>& rows, const std::string& sport, Day day);

}  // namespace pacedeck::trends
