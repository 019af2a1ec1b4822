#pragma once
// Training volume per week, month or year: bars, their labels and values, the span's total and
// mean, and the same span a year earlier. Pure functions of rows and of today.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/trends/rows.h"

namespace pacedeck::trends {

enum class Period { Week, Month, Year };
enum class Measure { Distance, Time, Elevation, Count };

// How many bars each period shows; a year view shows every year from the first activity's.
inline constexpr int kWeeks = 16;
inline constexpr int kMonths = 12;

// ISO weeks begin on Monday.
Day WeekStart(Day d);
Day MonthStart(Day d);
Day YearStart(Day d);
// The first day of the period after the one holding `d`.
Day NextStart(Period p, Day d);
Day PeriodStart(Period p, Day d);
// The same date a year earlier; 29 February gives 28 February.
Day YearEarlier(Day d);
// "YYYY-MM-DD"
std::string DayText(Day d);
// ISO week-numbering year and week of `d`.
struct IsoWeek {
  int year;
  int week;
};
IsoWeek IsoWeekOf(Day d);

// "12 May" (a week's Monday), "May 2025", "2025".
std::string PeriodLabel(Period p, Day start);

// The names the interface shows: "running" as "Running", "lap_swimming" as "Pool swimming", an
// unknown key with its underscores as blanks; an empty key as "Other".
std::string SportName(std::string_view key);
// The sports the rows hold, ordered by their shown names.
std::vector<std::string> SportsOf(const std::vector<Row>& rows);
// The sport key `name` stands for (a key or a shown name, in any case), if the rows hold it.
std::optional<std::string> FindSport(const std::vector<Row>& rows, std::string_view name);

// The measure's value of one row: kilometres, seconds, metres, or 1.
double ValueOf(Measure m, const Row& r);
// "42.3 km", "5:07 h", "1234 m", "12".
std::string FormatValue(Measure m, double v);
std::string_view MeasureName(Measure m);  // "distance", "time", "elevation", "count"
std::string_view MeasureUnit(Measure m);  // "km", "s", "m", "" (the JSON keys' units)
std::string_view PeriodName(Period p);    // "week", "month", "year"
std::optional<Measure> ParseMeasure(std::string_view s);
std::optional<Period> ParsePeriod(std::string_view s);

struct Query {
  Period period = Period::Week;
  Measure measure = Measure::Distance;
  std::string sport;  // a type key; empty for every sport
};

struct Bar {
  Day first = 0;  // the period's first day
  Day last = 0;   // its last day
  std::string label;
  double value = 0;
  int activities = 0;
  bool running = false;  // the period holding today
};

struct Volume {
  Query query;
  std::vector<Bar> bars;  // oldest first
  double total = 0;
  double mean = 0;  // per period shown
  double max = 0;   // the largest bar, which the scale is drawn to
  // The span compared: the bars' up to today (the year view: this year up to today), and the
  // same span a year earlier.
  Day spanFirst = 0, spanLast = 0;
  double spanTotal = 0;
  Day earlierFirst = 0, earlierLast = 0;
  double earlierTotal = 0;
};

// The bars of `q` up to the period holding `today`. Rows must be plausible (DropImplausible).
Volume ComputeVolume(const std::vector<Row>& rows, const Query& q, Day today);

// "+14% on last year", "-3% on last year", or "nothing a year earlier".
std::string ChangeText(const Volume& v);
// The change in percent, or nullopt when a year earlier holds nothing to compare with.
std::optional<double> ChangePercent(const Volume& v);

}  // namespace pacedeck::trends
