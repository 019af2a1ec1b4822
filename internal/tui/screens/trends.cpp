/*
 * Draws stored activities as volume bars, a calendar, one day's list or personal bests. Init
 * returns a command that loads and prepares the rows; its message comes back through Update, which
 * stores the data and lets recompute derive the figures for the chosen sport, period and measure.
 * Keys then change the query, the view or a cursor, and View only reads that state to lay out a
 * frame for the window's size. Until the rows arrive, the screen answers only the keys for help
 * and for leaving.
 */
#include "internal/tui/screens/trends.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "internal/tui/components/help.h"
#include "internal/tui/components/style.h"
#include "internal/tui/display_width.h"

namespace pacedeck::screens {
namespace {

using tui::Line;
using tui::Span;
using tui::StyledText;

constexpr uint8_t kTitle = 62;
constexpr uint8_t kBar = 62;
constexpr uint8_t kRunning = 214;
constexpr uint8_t kDim = 242;
constexpr uint8_t kCursor = 170;
constexpr uint8_t kError = 196;
// Title, the blank under it, the help line with its margin, the status line.
constexpr int kChromeRows = 5;
constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kShades[] = {"·", "░", "▒", "▓", "█"};
constexpr uint8_t kShadeColors[] = {238, 22, 28, 34, 40};
// Indexed by the eighths left over after the full cells, 0 to 7; a whole cell is drawn as a full
// block instead.
constexpr const char* kEighths[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};

Line plain(std::string text, tui::Color fg = {}, bool bold = false) {
  Line l;
  l.Append(Span{std::move(text), fg, bold});
  return l;
}

// Every line cut to `width` cells (0 cuts nothing).
StyledText fit(std::vector<Line> lines, int width) {
  if (width > 0) {
    for (Line& l : lines) l = tui::TruncateLine(l, width);
  }
  return StyledText::FromLines(std::move(lines));
}

// Measures terminal cells, not bytes, so names with accents or wide characters still line up. Text
// already at or over the width comes back uncut.
std::string pad(const std::string& s, int width, bool right) {
  const int w = tui::DisplayWidth(s);
  if (w >= width) return s;
  const std::string blanks(static_cast<size_t>(width - w), ' ');
  return right ? blanks + s : s + blanks;
}

// "Mon 29 Jun 2026"
std::string longDay(trends::Day d) {
  // The distance from the week's first day is the index into kWeekdays, so weeks have to start on
  // Monday: for Monday 29 June it is 0, for the Thursday after it 3.
  const int weekday = d - trends::WeekStart(d);
  return fmt::format("{} {} {}", kWeekdays[weekday], trends::PeriodLabel(trends::Period::Week, d),
                     trends::PeriodLabel(trends::Period::Year, d));
}

std::string sportTitle(const std::string& key) {
  return key.empty() ? std::string("All sports") : trends::SportName(key);
}

std::string measureTitle(trends::Measure m) {
  switch (m) {
    case trends::Measure::Distance:
      return "Distance";
    case trends::Measure::Time:
      return "Time";
    case trends::Measure::Elevation:
      return "Elevation gain";
    case trends::Measure::Count:
      return "Activities";
  }
  return {};
}

}  // namespace

// Builds an activity from the summary figures alone, with no series. That is why open sends the
// row's file along with it.
ActivityRef ActivityOf(const trends::Row& r) {
  auto a = std::make_shared<models::Activity>();
  a->ID = r.id;
  a->Name = r.name;
  a->Type = r.sport;
  a->Date = tether::types::Time::FromUnix(r.start);
  // The row holds seconds and the duration counts nanoseconds: 90.5 becomes 90500000000.
  a->Duration = static_cast<tether::types::Duration>(r.duration * 1e9);
  a->Distance = r.distance;
  a->Elevation = r.elevation;
  return a;
}

std::vector<components::KeyBinding> TrendsScreen::Keys() {
  return {{{"w"}, "w", "per week (the last 16)"},
          {{"m"}, "m", "per month (the last 12)"},
          {{"y"}, "y", "per year (all)"},
          {{"d"}, "d", "distance"},
          {{"T"}, "T", "time"},
          {{"e"}, "e", "elevation gain"},
          {{"n"}, "n", "number of activities"},
          {{"f"}, "f", "next sport (all, then each)"},
          {{"c"}, "c", "calendar of 52 weeks"},
          {{"r"}, "r", "personal bests"},
          {{"up", "down", "left", "right"}, "←↑↓→", "move over days or bests"},
          {{"enter"}, "enter", "the day's activities, open one"},
          {{"t", "esc"}, "t/esc", "back (to the list)"},
          {{"q"}, "q", "quit"},
          {{"?"}, "?", "close help"}};
}

// A missing clock falls back to the system's and a missing logger to the screen's own silent one,
// so the other methods use both without checking. Today is read once here; volumes, calendar and
// cursor all refer to that same day.
TrendsScreen::TrendsScreen(TrendsSource source, tether::types::Clock now, garmin::Logger* logger)
    : source_(std::move(source)),
      now_(now ? std::move(now) : tether::types::Clock(tether::types::SystemNow)),
      logger_(logger != nullptr ? logger : &noop_) {
  today_ = trends::Today(now_());
  cursorDay_ = today_;
}

std::shared_ptr<TrendsScreen> NewTrendsScreen(TrendsSource source, tether::types::Clock now,
                                              garmin::Logger* logger) {
  return std::make_shared<TrendsScreen>(std::move(source), std::move(now), logger);
}

tui::Cmd TrendsScreen::Init() {
  if (!source_) return {};
  // The command captures a copy of the source and the bare address of the screen, so it doesn't
  // need the screen to be alive when it runs. The address is only compared in Update, never
  // followed.
  TrendsSource source = source_;
  const void* self = this;
  return [source, self]() -> tui::Msg {
    trendsLoadedMsg msg;
    msg.screen = self;
    auto rows = source();
    if (!rows) {
      msg.err = rows.error();
      return msg;
    }
    msg.data = PrepareTrends(std::move(*rows));
    return msg;
  };
}

std::shared_ptr<const TrendsData> PrepareTrends(std::vector<trends::Row> rows) {
  auto data = std::make_shared<TrendsData>();
  // Has to come first: sports and bests are worked out from the rows that remain, so a row with
  // impossible figures can neither set a best nor add a sport.
  data->notes = trends::DropImplausible(rows);
  data->rows = std::move(rows);
  data->sports = trends::SportsOf(data->rows);
  data->bests = trends::PersonalBests(data->rows);
  return data;
}

void TrendsScreen::setData(std::shared_ptr<const TrendsData> data) {
  data_ = std::move(data);
  // Points into data_, which keeps the rows alive; the two must be replaced together. A null rows_
  // is also how the other methods know that nothing has been loaded yet.
  rows_ = &data_->rows;
  recompute(true);
}

// The volume depends on period, measure and sport and is computed each time. Calendar and bests
// depend only on the sport and the rows, so they are redone only when `sport` is true, which
// setData also passes for new rows.
void TrendsScreen::recompute(bool sport) {
  if (!rows_) return;
  volume_ = trends::ComputeVolume(*rows_, query_, today_);
  if (!sport) return;
  calendarStale_ = true;
  showCalendar();
  // Bests are each sport's own: those of one sport are a part of all of them.
  bests_.clear();
  for (const trends::Best& b : data_->bests) {
    if (query_.sport.empty() || b.sport == query_.sport) bests_.push_back(b);
  }
  // The new list may be shorter than the old one: a cursor at 9 moves to 3 when four bests are
  // left. For an empty list the upper bound is held at 0, since clamp needs its bounds in order.
  bestCursor_ = std::clamp(bestCursor_, 0, std::max(0, static_cast<int>(bests_.size()) - 1));
}

// Computes the calendar only when it is out of date and about to be seen. Whoever switches to the
// calendar must set view_ first and then call this, directly or through recompute; otherwise the
// old calendar stays.
void TrendsScreen::showCalendar() {
  if (!calendarStale_ || (view_ != Mode::Calendar && view_ != Mode::Day)) return;
  calendar_ = trends::ComputeCalendar(*rows_, query_.sport, today_);
  calendarStale_ = false;
}

tui::Cmd TrendsScreen::open(const trends::Row& r) const {
  return tui::Send(ActivitySelectedMsg{ActivityOf(r), r.file});
}

tui::UpdateResult TrendsScreen::Update(const tui::Msg& msg) {
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->Width;
    height_ = size->Height;
    return Keep();
  }
  if (const auto* loaded = msg.As<trendsLoadedMsg>()) {
    // A load started by another screen can finish while this one is shown; its result is dropped.
    if (loaded->screen != this) return Keep();
    if (loaded->err) {
      status_ = "Cannot read the stored activities: " + loaded->err->Text();
      statusError_ = true;
      // Empty data still sets rows_, so the screen leaves its reading notice and shows empty views
      // with the error in the status line.
      setData(std::make_shared<const TrendsData>());
      return Keep();
    }
    const auto& notes = loaded->data->notes;
    // The note is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    for (const std::string& note : trends::NotesForLog(notes)) logger_->Warnf("%s", note);
    if (!notes.empty()) {
      status_ = fmt::format("{} activit{} left out: figures no activity has (see pacedeck.log)",
                            notes.size(), notes.size() == 1 ? "y" : "ies");
      statusError_ = false;
    }
    setData(loaded->data);
    return Keep();
  }
  const auto* key = msg.As<tui::KeyMsg>();
  if (key == nullptr) return Keep();
  const std::string& k = key->String();
  // Help and leaving are handled before the check for rows, so they work during a load. The order
  // also decides what esc does: it closes the help first, then goes from a day to the calendar,
  // and only then leaves the screen.
  if (k == "?") {
    fullHelp_ = !fullHelp_;
    return Keep();
  }
  if (k == "esc" && fullHelp_) {
    fullHelp_ = false;
    return Keep();
  }
  if (k == "esc" && view_ == Mode::Day) {
    view_ = Mode::Calendar;
    return Keep();
  }
  if (k == "t" || k == "esc") return Keep(tui::Send(BackToListMsg{}));
  if (!rows_) return Keep();
  bool sportChanged = false;
  // Choosing a period or a measure leads to the bars from whichever view is open, so the effect of
  // the key is seen at once.
  const auto period = [&](trends::Period p) {
    query_.period = p;
    view_ = Mode::Bars;
  };
  const auto measure = [&](trends::Measure m) {
    query_.measure = m;
    view_ = Mode::Bars;
  };
  if (k == "w") {
    period(trends::Period::Week);
  } else if (k == "m") {
    period(trends::Period::Month);
  } else if (k == "y") {
    period(trends::Period::Year);
  } else if (k == "d") {
    measure(trends::Measure::Distance);
  } else if (k == "T") {
    measure(trends::Measure::Time);
  } else if (k == "e") {
    measure(trends::Measure::Elevation);
  } else if (k == "n") {
    measure(trends::Measure::Count);
  } else if (k == "f") {
    sportChanged = true;
    // All, then each sport in the order of their names, then all again.
    auto it = std::find(data_->sports.begin(), data_->sports.end(), query_.sport);
    if (query_.sport.empty()) {
      query_.sport = data_->sports.empty() ? std::string() : data_->sports.front();
    } else {
      // With cycling and running stored, the key goes from all to cycling, to running and back to
      // all. A chosen sport that the data doesn't hold also leads back to all.
      query_.sport =
          (it == data_->sports.end() || it + 1 == data_->sports.end()) ? std::string() : *(it + 1);
    }
    // The day's rows were picked for the former sport, so its list can't stay open. The view
    // changes before recompute runs, which then refreshes the calendar too.
    if (view_ == Mode::Day) view_ = Mode::Calendar;
  } else if (k == "c") {
    view_ = view_ == Mode::Calendar ? Mode::Bars : Mode::Calendar;
    showCalendar();
    return Keep();
  } else if (k == "r") {
    view_ = view_ == Mode::Records ? Mode::Bars : Mode::Records;
    return Keep();
  } else if (view_ == Mode::Calendar) {
    // Columns are weeks and rows are weekdays, so left and right move by seven days and up and
    // down by one.
    trends::Day d = cursorDay_;
    if (k == "left" || k == "h") d -= 7;
    if (k == "right" || k == "l") d += 7;
    if (k == "up" || k == "k") d -= 1;
    if (k == "down" || k == "j") d += 1;
    // Keeps the cursor between the calendar's first day and today. Moving right from three days
    // ago would land four days ahead, and stops at today instead.
    cursorDay_ = std::clamp(d, calendar_.first, today_);
    if (k == "enter") {
      // The rows are copied for the day list when it opens, and the view changes only if there are
      // any. The cursor movement in the day view relies on that: for an empty list its upper limit
      // would be -1.
      dayRows_ = trends::RowsOfDay(*rows_, query_.sport, cursorDay_);
      if (dayRows_.empty()) {
        status_ = "No activity on " + longDay(cursorDay_);
        statusError_ = false;
      } else {
        dayCursor_ = 0;
        view_ = Mode::Day;
      }
    }
    return Keep();
  } else if (view_ == Mode::Day) {
    const int n = static_cast<int>(dayRows_.size());
    if (k == "up" || k == "k") dayCursor_ = std::max(0, dayCursor_ - 1);
    if (k == "down" || k == "j") dayCursor_ = std::min(n - 1, dayCursor_ + 1);
    if (k == "enter" && n > 0) return Keep(open(dayRows_[static_cast<size_t>(dayCursor_)]));
    return Keep();
  } else if (view_ == Mode::Records) {
    const int n = static_cast<int>(bests_.size());
    if (k == "up" || k == "k") bestCursor_ = std::max(0, bestCursor_ - 1);
    if (k == "down" || k == "j") bestCursor_ = std::max(0, std::min(n - 1, bestCursor_ + 1));
    if (k == "enter" && n > 0) return Keep(open(bests_[static_cast<size_t>(bestCursor_)].row));
    return Keep();
  } else {
    return Keep();
  }
  recompute(sportChanged);
  return Keep();
}

StyledText TrendsScreen::title() const {
  std::string what;
  switch (view_) {
    case Mode::Bars:
      what =
          fmt::format("{} per {}", measureTitle(query_.measure), trends::PeriodName(query_.period));
      break;
    case Mode::Calendar:
    case Mode::Day:
      what = "Training time per day, 52 weeks";
      break;
    case Mode::Records:
      what = "Personal bests";
      break;
  }
  return fit({plain("  Trends • " + what + " • " + sportTitle(query_.sport), kTitle, true)},
             width_);
}

StyledText TrendsScreen::barsView(int rows) const {
  std::vector<Line> out;
  const trends::Measure m = query_.measure;
  const auto& bars = volume_.bars;
  // The newest bars that fit, with the two summary lines and the blank above them.
  const int room = std::max(1, rows - 3);
  const size_t from = bars.size() > static_cast<size_t>(room) ? bars.size() - room : 0;
  // Takes off the margins, the label and value columns and ten cells for the "running" mark. A
  // window 80 cells wide leaves 46 for the longest bar; a very narrow one still gets 1.
  const int barWidth = std::max(1, width_ - 2 - 8 - 2 - 10 - 2 - 10);
  for (size_t i = from; i < bars.size(); ++i) {
    const trends::Bar& b = bars[i];
    Line l;
    l.Append(Span{"  " + pad(b.label, 8, true) + "  ",
                  b.running ? tui::Color(kRunning) : tui::Color{}, false});
    l.Append(Span{pad(trends::FormatValue(m, b.value), 10, true) + "  ", {}, false});
    // Eighths of a cell, so that small differences still show.
    const double cells = volume_.max > 0 ? b.value / volume_.max * barWidth : 0;
    const auto eighths = static_cast<int64_t>(std::llround(cells * 8));
    std::string bar;
    for (int64_t j = 0; j < eighths / 8; ++j) bar += "█";
    bar += kEighths[eighths % 8];
    l.Append(Span{bar, b.running ? kRunning : kBar, false});
    if (b.running) l.Append(Span{(bar.empty() ? "" : " ") + std::string("running"), kDim, false});
    out.push_back(std::move(l));
  }
  out.push_back(Line{});
  out.push_back(
      plain(fmt::format("  Total {} • mean {} per {}", trends::FormatValue(m, volume_.total),
                        trends::FormatValue(m, volume_.mean), trends::PeriodName(query_.period))));
  const bool year = query_.period == trends::Period::Year;
  out.push_back(plain(fmt::format("  {} ({} {}, a year earlier {})", trends::ChangeText(volume_),
                                  year ? "this year to date"
                                       : "these " + std::to_string(bars.size()) + " " +
                                             std::string(trends::PeriodName(query_.period)) + "s",
                                  trends::FormatValue(m, volume_.spanTotal),
                                  trends::FormatValue(m, volume_.earlierTotal)),
                      kDim));
  return fit(std::move(out), width_);
}

StyledText TrendsScreen::calendarView() const {
  std::vector<Line> out;
  // The four leading blanks match the weekday label and its space in the rows below, so a month's
  // name starts over its own week.
  std::string months(4 + trends::kCalendarWeeks, ' ');
  for (const auto& [col, name] : calendar_.months) {
    const size_t at = 4 + static_cast<size_t>(col);
    // A name that would run past the right edge is left out, because replace would otherwise
    // lengthen the line.
    if (at + name.size() <= months.size()) months.replace(at, name.size(), name);
  }
  out.push_back(plain(months, kDim));
  for (int wd = 0; wd < 7; ++wd) {
    Line l;
    l.Append(Span{std::string(kWeekdays[wd]) + " ", kDim, false});
    for (int col = 0; col < trends::kCalendarWeeks; ++col) {
      const trends::CalendarDay& d = calendar_.at(col, wd);
      // Days still to come stay blank but take up their cell, which keeps the columns straight.
      // The cursor mark replaces the shade of its day, whose figures appear in the line under the
      // grid.
      if (d.future) {
        l.Append(Span{" ", {}, false});
      } else if (d.day == cursorDay_) {
        l.Append(Span{"◆", kCursor, true});
      } else {
        l.Append(Span{kShades[d.shade], kShadeColors[d.shade], false});
      }
    }
    out.push_back(std::move(l));
  }
  out.push_back(Line{});
  double seconds = 0;
  int count = 0;
  // The days are stored in order from calendar_.first, so the offset from it is the index. A
  // cursor before that day shows zero figures instead of reading outside the list.
  if (cursorDay_ >= calendar_.first) {
    const trends::CalendarDay& d =
        calendar_.days[static_cast<size_t>(cursorDay_ - calendar_.first)];
    seconds = d.seconds;
    count = d.activities;
  }
  out.push_back(plain(fmt::format("{}: {} activit{}, {}", longDay(cursorDay_), count,
                                  count == 1 ? "y" : "ies",
                                  trends::FormatValue(trends::Measure::Time, seconds))));
  Line legend;
  for (int s = 0; s < 5; ++s) {
    static const char* kNames[] = {" none  ", " up to 30 min  ", " up to 1 h  ", " up to 2 h  ",
                                   " more"};
    legend.Append(Span{kShades[s], kShadeColors[s], false});
    legend.Append(Span{kNames[s], kDim, false});
  }
  out.push_back(std::move(legend));
  return fit(std::move(out), width_);
}

StyledText TrendsScreen::dayView(int rows) const {
  std::vector<Line> out;
  out.push_back(plain(fmt::format("{} • {} activit{}", longDay(cursorDay_), dayRows_.size(),
                                  dayRows_.size() == 1 ? "y" : "ies"),
                      {}, true));
  out.push_back(Line{});
  const int room = std::max(1, rows - 2);
  // Scrolls just far enough to keep the cursor on the last row: with room for 5 and the cursor at
  // 7, rows 3 to 7 are shown.
  const int from = std::max(0, dayCursor_ - room + 1);
  for (int i = from; i < static_cast<int>(dayRows_.size()) && i - from < room; ++i) {
    const trends::Row& r = dayRows_[static_cast<size_t>(i)];
    const bool at = i == dayCursor_;
    std::string figures = trends::FormatValue(trends::Measure::Time, r.duration);
    // Stored in metres and shown in kilometres. An activity without distance shows only its time.
    if (r.distance > 0)
      figures = trends::FormatValue(trends::Measure::Distance, r.distance / 1000) + "  " + figures;
    out.push_back(plain(
        fmt::format("{} {}  {}  {}", at ? "▶" : " ", r.name, trends::SportName(r.sport), figures),
        at ? tui::Color(kCursor) : tui::Color{}, at));
  }
  return fit(std::move(out), width_);
}

StyledText TrendsScreen::recordsView(int rows) const {
  if (bests_.empty())
    return fit({plain("No personal bests yet: no activity is stored.", kDim)}, width_);
  std::vector<Line> lines;
  int cursorLine = 0;
  // This start value differs from the sport keys, so that the first best opens with a heading.
  // Later headings appear whenever the sport changes from one best to the next, so the bests of a
  // sport must stand together.
  std::string sport = "\x01";
  for (size_t i = 0; i < bests_.size(); ++i) {
    const trends::Best& b = bests_[i];
    if (b.sport != sport) {
      sport = b.sport;
      lines.push_back(plain(trends::SportName(sport), kTitle, true));
    }
    const bool at = static_cast<int>(i) == bestCursor_;
    // Headings take up lines too, so the cursor's line is noted separately from its index in
    // bests_ and the scrolling below uses the line.
    if (at) cursorLine = static_cast<int>(lines.size());
    lines.push_back(plain(
        fmt::format("{} {} {}  {}  {}", at ? "▶" : " ", pad(trends::BestTitle(b), 48, false),
                    pad(trends::BestValue(b), 10, true), trends::DayText(b.row.day), b.row.name),
        at ? tui::Color(kCursor) : tui::Color{}, at));
  }
  const int room = std::max(1, rows);
  const int from =
      std::clamp(cursorLine - room / 2, 0, std::max(0, static_cast<int>(lines.size()) - room));
  std::vector<Line> shown(
      lines.begin() + from,
      lines.begin() + std::min<int>(static_cast<int>(lines.size()), from + room));
  return fit(std::move(shown), width_);
}

StyledText TrendsScreen::helpView() const {
  static const components::Style help = components::Style().Foreground(241).MarginTop(1);
  if (!fullHelp_) {
    std::string text;
    switch (view_) {
      case Mode::Bars:
        text = "w/m/y period • d/T/e/n measure • f sport • c calendar • r bests • ? help • t back";
        break;
      case Mode::Calendar:
        text = "←↑↓→ day • enter activities • f sport • c bars • r bests • ? help • t back";
        break;
      case Mode::Day:
        text = "↑↓ choose • enter open • esc calendar • ? help • t back";
        break;
      case Mode::Records:
        text = "↑↓ choose • enter open • f sport • r bars • c calendar • ? help • t back";
        break;
    }
    return fit(help.Render(text).lines(), width_);
  }
  return fit(components::Style().MarginTop(1).Render(components::FullHelpView({Keys()})).lines(),
             width_);
}

tui::StyledText TrendsScreen::View() const {
  StyledText out = title();
  out += "\n\n";
  const StyledText help = helpView();
  // kChromeRows already counts two rows for the help, its margin and one line, so only the rows
  // beyond these are taken off. In a window of 24 rows the short help leaves 19 for the body; a
  // help 11 rows high leaves 10.
  const int body = std::max(1, height_ - kChromeRows - std::max(0, help.Height() - 2));
  StyledText content;
  if (!rows_) {
    content = StyledText::Styled("  Reading the stored activities…", kDim);
  } else {
    switch (view_) {
      case Mode::Bars:
        content = barsView(body);
        break;
      case Mode::Calendar:
        content = calendarView();
        break;
      case Mode::Day:
        content = dayView(body);
        break;
      case Mode::Records:
        content = recordsView(body);
        break;
    }
  }
  // The body fills its rows, so that help and status stay at the bottom.
  auto lines = content.lines();
  // Also cuts content that is too tall. The calendar has 11 lines, so below a window height of 16
  // its legend is the first to go.
  lines.resize(static_cast<size_t>(body));
  out += StyledText::FromLines(std::move(lines));
  out += "\n";
  out += help;
  out += "\n";
  out += fit({plain(status_, statusError_ ? kError : kDim)}, width_);
  // A full help taller than a small window is cut rather than pushing the frame past it.
  if (height_ > 0 && out.Height() > height_) {
    auto all = out.lines();
    all.resize(static_cast<size_t>(height_));
    out = StyledText::FromLines(std::move(all));
  }
  return out;
}

}  // namespace pacedeck::screens
