/*
 * Checks the trends code on small hand-made stores: calendar arithmetic, volume bars, personal
 * bests, the filter for bad records and the year calendar. D and R build days and rows directly,
 * so most tests need no store and no clock; `today` is passed in as a fixed date. Only the
 * local-day test starts from an activity and goes through RowOf. Expected figures are small enough
 * to work out by hand from the rows above them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/trends/calendar.h"
#include "internal/trends/records.h"
#include "internal/trends/rows.h"
#include "internal/trends/volume.h"

namespace pacedeck::trends {
namespace {

// Takes only text that parses as a date, since the result is dereferenced at once.
Day D(const char* ymd) { return DayOf(*tether::types::ParseDate(ymd)); }

// Takes kilometres and minutes and stores metres and seconds, as Row wants them.
Row R(const char* ymd, std::string sport, double km, double minutes, double climb = 0,
      std::string id = "") {
  Row r;
  r.day = D(ymd);
  // Eight o'clock on the day, so rows of one date tie on start unless a test changes it.
  r.start = static_cast<int64_t>(r.day) * 86400 + 8 * 3600;
  r.sport = std::move(sport);
  r.distance = km * 1000;
  r.duration = minutes * 60;
  r.elevation = climb;
  // Reads r.sport because `sport` has been moved from. Two rows of one date and sport would get
  // the same id, so tests that tell rows apart by id pass their own.
  r.id = id.empty() ? std::string(ymd) + "-" + r.sport : std::move(id);
  r.name = "Session " + r.id;
  return r;
}

// An ISO week belongs to the year that holds its Thursday. Monday 2024-12-30 is therefore in week
// 1 of 2025, as its Thursday is 2 January, while Sunday 2021-01-03 still ends week 53 of 2020. The
// 1970 case has its Monday on day -3, which checks that the arithmetic holds below zero.
TEST(TrendsCalendarMath, IsoWeeksAcrossYearBoundaries) {
  struct Case {
    const char* day;
    int year, week;
    const char* monday;
  } cases[] = {
      {"2020-12-31", 2020, 53, "2020-12-28"}, {"2021-01-03", 2020, 53, "2020-12-28"},
      {"2021-01-04", 2021, 1, "2021-01-04"},  {"2024-12-29", 2024, 52, "2024-12-23"},
      {"2024-12-30", 2025, 1, "2024-12-30"},  {"2026-01-01", 2026, 1, "2025-12-29"},
      {"2027-01-03", 2026, 53, "2026-12-28"}, {"2027-01-04", 2027, 1, "2027-01-04"},
      {"1970-01-01", 1970, 1, "1969-12-29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    const IsoWeek w = IsoWeekOf(D(c.day));
    EXPECT_EQ(w.year, c.year);
    EXPECT_EQ(w.week, c.week);
    EXPECT_EQ(DayText(WeekStart(D(c.day))), c.monday);
  }
}

// Covers February with 28 and 29 days, months of 30 and 31, and the step from December into the
// next year.
TEST(TrendsCalendarMath, MonthsOfEveryLengthAndTheYearEarlier) {
  struct Case {
    const char* inside;
    const char* first;
    const char* next;
  } cases[] = {
      {"2023-02-28", "2023-02-01", "2023-03-01"}, {"2024-02-29", "2024-02-01", "2024-03-01"},
      {"2024-04-30", "2024-04-01", "2024-05-01"}, {"2024-01-31", "2024-01-01", "2024-02-01"},
      {"2024-12-31", "2024-12-01", "2025-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inside);
    EXPECT_EQ(DayText(MonthStart(D(c.inside))), c.first);
    EXPECT_EQ(DayText(NextStart(Period::Month, D(c.inside))), c.next);
  }
  // 29 February has no counterpart in 2023 and falls back to the 28th; 1 March keeps its date
  // although 2024 has a leap day.
  EXPECT_EQ(DayText(YearEarlier(D("2024-02-29"))), "2023-02-28");
  EXPECT_EQ(DayText(YearEarlier(D("2025-03-01"))), "2024-03-01");

  // The last day of each month lands in its own bar, the next day in the next one.
  const std::vector<Row> rows = {
      R("2024-01-31", "running", 1, 10), R("2024-02-29", "running", 2, 10),
      R("2024-03-01", "running", 4, 10), R("2024-04-30", "running", 8, 10),
      R("2023-12-31", "running", 16, 10)};
  // The distances are powers of two, so a wrong sum shows which row strayed: 1 + 2 + 4 + 8 = 15,
  // and the 16 of December 2023 must stay out.
  const Volume v = ComputeVolume(rows, {Period::Month, Measure::Distance, ""}, D("2024-12-15"));
  ASSERT_EQ(v.bars.size(), 12u);
  EXPECT_EQ(v.bars[0].label, "Jan 2024");
  EXPECT_EQ(v.bars[11].label, "Dec 2024");
  // `running` marks the bar of the period still under way, here the month of `today`; it has
  // nothing to do with the sport.
  EXPECT_TRUE(v.bars[11].running);
  EXPECT_FALSE(v.bars[10].running);
  EXPECT_DOUBLE_EQ(v.bars[0].value, 1);
  EXPECT_DOUBLE_EQ(v.bars[1].value, 2);
  EXPECT_DOUBLE_EQ(v.bars[2].value, 4);
  EXPECT_DOUBLE_EQ(v.bars[3].value, 8);
  EXPECT_DOUBLE_EQ(v.total, 15);  // December 2023 is before the first bar
  // `last` is the final day itself, hence the + 1: February 2024 has 29 days.
  EXPECT_DOUBLE_EQ(v.bars[1].last - v.bars[1].first + 1, 29);
}

TEST(TrendsVolume, WeeksAcrossTheYearBoundaryLabelledByTheirMonday) {
  const std::vector<Row> rows = {
      R("2025-12-28", "running", 10, 50), R("2025-12-29", "running", 5, 25),
      R("2026-01-01", "cycling", 30, 60), R("2026-01-05", "running", 7, 35)};
  // `today` is a Wednesday in the week of 5 January. The week before spans New Year and adds the 5
  // km of 29 December to the 30 km of 1 January, which makes 35. 28 December is a Sunday and so
  // belongs to the week of the 22nd.
  const Volume v = ComputeVolume(rows, {Period::Week, Measure::Distance, ""}, D("2026-01-07"));
  ASSERT_EQ(v.bars.size(), static_cast<size_t>(kWeeks));
  const Bar& last = v.bars.back();
  const Bar& before = v.bars[v.bars.size() - 2];
  const Bar& sunday = v.bars[v.bars.size() - 3];
  EXPECT_EQ(last.label, "5 Jan");
  EXPECT_TRUE(last.running);
  EXPECT_DOUBLE_EQ(last.value, 7);
  EXPECT_EQ(before.label, "29 Dec");
  EXPECT_DOUBLE_EQ(before.value, 35);
  EXPECT_EQ(before.activities, 2);
  EXPECT_EQ(sunday.label, "22 Dec");
  EXPECT_DOUBLE_EQ(sunday.value, 10);

  // Counting activities of one sport: the ride adds 1 whatever its distance, and the runs drop
  // out.
  const Volume rides =
      ComputeVolume(rows, {Period::Week, Measure::Count, "cycling"}, D("2026-01-07"));
  EXPECT_DOUBLE_EQ(rides.total, 1);
  EXPECT_DOUBLE_EQ(rides.bars[rides.bars.size() - 2].value, 1);
}

// The user's own day decides, however far from UTC they live.
TEST(TrendsVolume, LocalDayFarFromUtcDecidesTheWeek) {
  struct Case {
    const char* start;
    const char* local;
  } cases[] = {
      {"2024-12-30T00:30:00+14:00", "2024-12-30"},  // Sunday in UTC, Monday at home
      {"2025-01-05T23:30:00-11:00", "2025-01-05"},  // Monday in UTC, Sunday at home
      {"2024-12-29T23:59:59Z", "2024-12-29"},
  };
  std::vector<Row> rows;
  for (const Case& c : cases) {
    models::Activity a;
    a.ID = c.start;
    a.Type = "running";
    a.Distance = 1000;
    a.Date = *tether::types::ParseRFC3339(c.start);
    // Goes through RowOf rather than R, because R sets the day itself and would skip the
    // conversion under test.
    rows.push_back(RowOf(a, "f.json"));
    EXPECT_EQ(DayText(rows.back().day), c.local) << c.start;
  }
  // The local start, where the record has one, over the service's UTC start.
  models::Activity utc;
  utc.Date = *tether::types::ParseRFC3339("2024-12-29T10:30:00Z");
  // 10:30 UTC on the 29th is 00:30 on the 30th at +14:00, so the two possible days differ.
  utc.StartTimeLocal = utc.Date.In(14 * 3600);
  EXPECT_EQ(DayText(RowOf(utc, "").day), "2024-12-30");
  // The week of 30 December holds the first two starts, its Monday and its Sunday by local time.
  // By UTC days both would move, the first back a week and the second on into the week of 6
  // January, which must stay empty.
  const Volume v = ComputeVolume(rows, {Period::Week, Measure::Count, ""}, D("2025-01-08"));
  EXPECT_EQ(v.bars.back().label, "6 Jan");
  EXPECT_DOUBLE_EQ(v.bars.back().value, 0);
  EXPECT_EQ(v.bars[kWeeks - 2].label, "30 Dec");
  EXPECT_DOUBLE_EQ(v.bars[kWeeks - 2].value, 2);
  EXPECT_DOUBLE_EQ(v.bars[kWeeks - 3].value, 1);
}

// Empty input must still give something to draw, and a sport the code has no special rule for must
// work like the others.
TEST(TrendsVolume, EmptyOneAndUnknownSportStores) {
  const Day today = D("2026-06-30");
  const Volume none = ComputeVolume({}, {Period::Week, Measure::Distance, ""}, today);
  EXPECT_EQ(none.bars.size(), static_cast<size_t>(kWeeks));
  EXPECT_EQ(none.total, 0);
  // With nothing to compare against there is no percentage, so the text says so in words.
  EXPECT_EQ(ChangeText(none), "nothing a year earlier");
  // Year bars reach back to the first row; with no rows the current year stands alone.
  const Volume noYears = ComputeVolume({}, {Period::Year, Measure::Time, ""}, today);
  ASSERT_EQ(noYears.bars.size(), 1u);
  EXPECT_EQ(noYears.bars[0].label, "2026");
  EXPECT_TRUE(PersonalBests({}).empty());
  EXPECT_TRUE(SportsOf({}).empty());

  const std::vector<Row> one = {R("2023-03-04", "paragliding", 42, 95, 800)};
  // One row in 2023 seen from 2026 gives four bars. The empty years count in the mean: 800 / 4 =
  // 200.
  const Volume years = ComputeVolume(one, {Period::Year, Measure::Elevation, ""}, today);
  ASSERT_EQ(years.bars.size(), 4u);
  EXPECT_EQ(years.bars[0].label, "2023");
  EXPECT_DOUBLE_EQ(years.bars[0].value, 800);
  EXPECT_DOUBLE_EQ(years.mean, 200);
  EXPECT_EQ(SportsOf(one), std::vector<std::string>{"paragliding"});
  EXPECT_EQ(SportName("paragliding"), "Paragliding");
  // The lookup ignores case and returns the key as the rows hold it.
  EXPECT_EQ(FindSport(one, "PARAGLIDING"), "paragliding");
  EXPECT_EQ(FindSport(one, "running"), std::nullopt);
  // 42 km lies within the marathon band and above the 40 km ride minimum, so only the sport keeps
  // those kinds out.
  const auto bests = PersonalBests(one);
  ASSERT_EQ(bests.size(), 3u);  // distance, time, elevation: no bands for an unknown sport
  EXPECT_EQ(BestTitle(bests[0]), "longest paragliding activity");
  EXPECT_EQ(BestValue(bests[2]), "800 m");
}

TEST(TrendsVolume, YearEarlierChange) {
  const Day today = D("2026-05-20");
  std::vector<Row> rows = {R("2026-05-01", "running", 114, 600),
                           R("2025-05-01", "running", 100, 500),
                           // after the same day a year earlier: outside the compared span
                           R("2025-05-25", "running", 50, 300)};
  // The run of 25 May 2025 comes after the day that matches `today`. Counting it would make the
  // earlier total 150 and turn the rise of 14% into a fall.
  const Volume v = ComputeVolume(rows, {Period::Month, Measure::Distance, ""}, today);
  EXPECT_DOUBLE_EQ(v.spanTotal, 114);
  EXPECT_DOUBLE_EQ(v.earlierTotal, 100);
  const Volume w = ComputeVolume(rows, {Period::Week, Measure::Distance, ""}, today);
  EXPECT_DOUBLE_EQ(w.spanTotal, 114);
  EXPECT_DOUBLE_EQ(w.earlierTotal, 100);
  EXPECT_EQ(ChangeText(w), "+14% on last year");
  const Volume y = ComputeVolume(rows, {Period::Year, Measure::Distance, ""}, today);
  // For years the span is the current year up to `today`, set against the same stretch of the year
  // before.
  EXPECT_EQ(DayText(y.spanFirst), "2026-01-01");
  EXPECT_EQ(ChangeText(y), "+14% on last year");
  // 90 km against the same 100 gives the negative wording.
  rows[0].distance = 90'000;
  EXPECT_EQ(ChangeText(ComputeVolume(rows, {Period::Week, Measure::Distance, ""}, today)),
            "-10% on last year");
}

// Pairs of distances just inside and just outside each limit. The half marathon's lower edge is
// 21097.5 * 0.97 = 20464.575 m, so 20464.6 counts and 20464.5 does not; the marathon's upper edge
// is 43460.85 m.
TEST(TrendsBests, DistanceBandEdges) {
  struct Case {
    double metres;
    BestKind kind;
    bool counts;
  } cases[] = {
      {4850, BestKind::Pace5k, true},          {4849.9, BestKind::Pace5k, false},
      {5150, BestKind::Pace5k, true},          {5150.1, BestKind::Pace5k, false},
      {9700, BestKind::Pace10k, true},         {10300.1, BestKind::Pace10k, false},
      {20464.6, BestKind::PaceHalf, true},     {20464.5, BestKind::PaceHalf, false},
      {43460.8, BestKind::PaceMarathon, true}, {43460.9, BestKind::PaceMarathon, false},
      {40000, BestKind::Speed40k, true},       {39999.9, BestKind::Speed40k, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.metres));
    // The sport must be one the kind applies to, or the row would fail for that reason and not for
    // its distance. Neither key is the plain "running" or "cycling", so the sport tests are
    // exercised too.
    Row r = R("2025-04-01", c.kind == BestKind::Speed40k ? "road_biking" : "trail_running", 0, 60);
    // Set in metres after R, as the edges lie tenths of a metre apart.
    r.distance = c.metres;
    bool found = false;
    for (const Best& b : PersonalBests({r})) found |= b.kind == c.kind;
    EXPECT_EQ(found, c.counts);
  }
  // A walk of 5 km is no run.
  for (const Best& b : PersonalBests({R("2025-04-01", "walking", 5, 60)})) {
    EXPECT_NE(b.kind, BestKind::Pace5k);
  }
}

TEST(TrendsBests, TiesGoToTheEarlierAndTheBestWins) {
  // Newest first, as the store gives them.
  std::vector<Row> rows = {R("2025-06-03", "running", 10, 50, 120, "late"),
                           R("2025-06-02", "running", 5, 22, 10, "fast"),
                           R("2025-06-01", "running", 10, 50, 120, "early"),
                           R("2025-05-01", "running", 5.1, 25, 10, "slow")};
  // All rows are of one sport, so there is at most one best per kind and the kind can serve as the
  // key.
  std::map<BestKind, std::string> holder;
  for (const Best& b : PersonalBests(rows)) holder[b.kind] = b.row.id;
  // "late" and "early" have the same distance, time and climb. "late" is met first, so it would
  // win if a tie kept the first row seen.
  EXPECT_EQ(holder[BestKind::Distance], "early");
  EXPECT_EQ(holder[BestKind::Time], "early");
  EXPECT_EQ(holder[BestKind::Elevation], "early");
  EXPECT_EQ(holder[BestKind::Pace10k], "early");
  // 22 minutes over 5 km is 264 s/km, against about 294 for the 5.1 km in 25 minutes.
  EXPECT_EQ(holder[BestKind::Pace5k], "fast");
  // Same day: the earlier start.
  rows[0].day = rows[2].day;
  // Now "late" starts a minute before "early" and must take the tie over, which shows that the
  // start instant decides and not the day.
  rows[0].start = rows[2].start - 60;
  for (const Best& b : PersonalBests(rows)) {
    if (b.kind == BestKind::Distance) {
      EXPECT_EQ(b.row.id, "late");
    }
  }
  for (const Best& b : PersonalBests(rows)) {
    if (b.kind == BestKind::Pace5k) {
      EXPECT_EQ(BestTitle(b), "best average pace over a 5 km activity");
      EXPECT_EQ(BestValue(b), "4:24/km");
    }
  }
}

TEST(TrendsBests, NewBestAfterASync) {
  // The earlier rides share out the other kinds: "slow" holds the time with 600 minutes, "a" the
  // climb with 900 m, "fast" the speed with 50 km/h. The new ride, at 290 minutes, 100 m and about
  // 29 km/h, can take only the distance.
  const std::vector<Row> before = {R("2025-06-01", "cycling", 120, 300, 900, "a"),
                                   R("2025-06-02", "running", 10, 50, 50, "b"),
                                   R("2025-06-03", "cycling", 30, 600, 0, "slow"),
                                   R("2025-06-04", "cycling", 50, 60, 0, "fast")};
  std::vector<Row> after = before;
  after.push_back(R("2025-06-09", "cycling", 142.3, 290, 100, "c"));
  EXPECT_EQ(NewBestsText(NewBests(before, after)), "New best: longest ride, 142.3 km");
  // Without a new activity every holder is already known, so nothing is reported.
  EXPECT_TRUE(NewBests(before, before).empty());
  EXPECT_TRUE(NewBests({}, after).empty());
}

TEST(TrendsBadInput, ImplausibleRowsAreLeftOutWithANote) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Most rows break one limit and are otherwise ordinary. The 60 km ride in an hour would be too
  // fast on foot but is under the 120 km/h for bikes, and the strength session shows that a
  // distance of 0 is allowed.
  std::vector<Row> rows = {R("2026-06-01", "running", 10, 50, 80, "run"),
                           R("2026-06-02", "walking", 3000, 600, 0, "far-walk"),
                           R("2026-06-03", "cycling", 60, 90 * 24 * 60, 0, "ninety-days"),
                           R("2026-06-04", "running", -5, 30, 0, "negative"),
                           R("2026-06-05", "running", 5, 30, nan, "nan-climb"),
                           R("2026-06-06", "hiking", 12, 240, 25'000, "sky-high"),
                           R("2026-06-07", "strength_training", 0, 45, 0, "strength"),
                           R("2026-06-08", "running", 42.2, 20, 0, "run-at-car-speed"),
                           // fast, but a bike's speed
                           R("2026-06-08", "road_biking", 60, 60, 0, "quick-ride")};
  Row undated = R("2026-06-08", "running", 5, 30, 0, "undated");
  // A date in year 1 gives a negative day number, which stands for a record without a start date.
  undated.day = D("0001-01-01");
  rows.push_back(undated);
  const auto notes = DropImplausible(rows);
  // Ten rows went in and three stay: the run, the strength session and the ride. The notes follow
  // the order of the rows, which the indexes below rely on.
  ASSERT_EQ(notes.size(), 7u);
  EXPECT_NE(notes[0].find("far-walk"), std::string::npos);
  EXPECT_NE(notes[0].find("3000.0 km"), std::string::npos);
  EXPECT_NE(notes[1].find("90.0 days"), std::string::npos);
  // 42.2 km in a third of an hour is 126.6 km/h.
  EXPECT_NE(notes[5].find("average speed of 126.6 km/h"), std::string::npos) << notes[5];
  const auto logged = NotesForLog(notes, 2);
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[2], "Left out of trends and bests: 5 more activities");
  // Seven notes are under the default limit, so they come back without a summary line.
  EXPECT_EQ(NotesForLog(notes).size(), notes.size());
  ASSERT_EQ(rows.size(), 3u);
  // The kept rows hold their order, so the ride is the last one.
  rows.pop_back();  // the ride; the rest is about the run and the strength session
  const Day today = D("2026-06-10");
  // The strength session counts in time and count, not in distance.
  const Volume time = ComputeVolume(rows, {Period::Week, Measure::Time, ""}, today);
  EXPECT_DOUBLE_EQ(time.total, (50 + 45) * 60);
  const Volume dist = ComputeVolume(rows, {Period::Week, Measure::Distance, ""}, today);
  // Both sessions fall in the week of 1 June, yet only the run adds distance, so the tallest bar
  // is its 10 km.
  EXPECT_DOUBLE_EQ(dist.max, 10);
  EXPECT_DOUBLE_EQ(ComputeVolume(rows, {Period::Week, Measure::Count, ""}, today).total, 2);
  for (const Best& b : PersonalBests(rows)) {
    // A best needs a value above zero, so a session of 0 km holds no distance record.
    EXPECT_FALSE(b.sport == "strength_training" && b.kind == BestKind::Distance);
  }
}

TEST(TrendsCalendar, FiftyTwoWeeksMondayOnTopShadedByTime) {
  const Day today = D("2026-06-30");  // a Tuesday
  const std::vector<Row> rows = {
      R("2026-06-29", "running", 5, 25), R("2026-06-29", "cycling", 20, 50),
      R("2026-06-28", "running", 5, 150), R("2025-07-06", "running", 5, 20),
      R("2025-06-29", "running", 5, 20)};
  // The grid starts on 2025-07-07, so the run of Sunday 2025-07-06 misses it by one day and the
  // one of 29 June by eight. Neither may land in a cell.
  const Calendar c = ComputeCalendar(rows, "", today);
  ASSERT_EQ(c.days.size(), 52u * 7);
  EXPECT_EQ(DayText(c.first), "2025-07-07");
  const CalendarDay& monday = c.at(51, 0);
  EXPECT_EQ(DayText(monday.day), "2026-06-29");
  // The run and the ride add up to 25 + 50 = 75 minutes, which is over one hour and under two.
  EXPECT_EQ(monday.shade, 3);
  EXPECT_EQ(monday.activities, 2);
  EXPECT_EQ(c.at(50, 6).shade, 4);
  // Today's own cell is not in the future; Wednesday's, the next one down, is.
  EXPECT_FALSE(c.at(51, 1).future);
  EXPECT_TRUE(c.at(51, 2).future);
  // With the run filtered out, the ride's 50 minutes give the lower shade.
  EXPECT_EQ(ComputeCalendar(rows, "cycling", today).at(51, 0).shade, 2);
  ASSERT_FALSE(c.months.empty());
  // A first column that holds a month's first day carries that month.
  const Calendar late = ComputeCalendar(rows, "", D("2026-12-21"));
  // The first column begins on 2025-12-29 and holds 1 January. 1 February is the Sunday of column
  // 4, just far enough away for "Jan" to stay.
  ASSERT_GE(late.months.size(), 2u);
  EXPECT_EQ(late.months[0], (std::pair<int, std::string>{0, "Jan"}));
  EXPECT_EQ(late.months[1], (std::pair<int, std::string>{4, "Feb"}));
  const Calendar mid = ComputeCalendar(rows, "", D("2026-06-16"));  // first column 23 Jun 2025
  // Column 0 holds no first of a month and would borrow "Jun", but 1 July falls in column 1 and
  // its name replaces that one.
  EXPECT_EQ(mid.months[0], (std::pair<int, std::string>{1, "Jul"}));
  // 1 August 2025 is a Friday: its name would cover July's of the first column.
  EXPECT_EQ(c.months.front(), (std::pair<int, std::string>{3, "Aug"}));
  // Each upper limit belongs to the lower shade: 30 minutes is still 1 and 31 is 2.
  struct Shade {
    double minutes;
    int shade;
  } shades[] = {{0, 0}, {1, 1}, {30, 1}, {31, 2}, {60, 2}, {120, 3}, {121, 4}};
  for (const Shade& s : shades) EXPECT_EQ(ShadeOf(s.minutes * 60), s.shade) << s.minutes;
  const auto day = RowsOfDay(rows, "", D("2026-06-29"));
  // Both rows start at the same instant, so their order is left open and only the count is
  // checked.
  ASSERT_EQ(day.size(), 2u);
}

}  // namespace
}  // namespace pacedeck::trends
