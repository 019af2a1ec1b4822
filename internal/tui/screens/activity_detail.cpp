/*
 * Shows one activity as a scrollable page: its figures, two charts with a common cursor, and an AI
 * analysis that can be asked for and read while it is being written. Update changes the state,
 * setContent renders the page into the viewport, and View puts the help and the status line below
 * it, so a change to the charts or the analysis is seen only after setContent. A request runs as a
 * job watched by waitCmd: each progress message starts the next wait until the job has finished,
 * and the job's id keeps out late messages from an earlier one.
 */
#include "internal/tui/screens/activity_detail.h"

#include <fmt/printf.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/analysis/text.h"
#include "internal/tui/components/help.h"
#include "internal/tui/keys.h"
#include "tether/types/figures.h"
#include "tether/types/time.h"

namespace pacedeck::screens {
namespace {

// Used until the first WindowSizeMsg sets the width.
constexpr int kChartWidth = 40;
// The starting height and also the lower limit: in a low window the charts keep four rows and the
// page scrolls.
constexpr int kChartHeight = 4;
// A chart grows with the window up to this many rows.
constexpr int kMaxChartHeight = 40;
// The rows above the charts (title, figures, headings) and those of a chart's own title and
// x-axis: what a chart's grid leaves of the window.
constexpr int kRowsAboveCharts = 17;
constexpr int kChartFrameRows = 3;
// What a chart adds to its grid's width: labels of up to six characters, the axis, and the
// padding; the two charts, the spacer between them and the content's padding share the window.
constexpr int kChartFrameColumns = 11;
// The help line and the rows around it.
constexpr int kChromeRows = 4;
// Lines one turn of the mouse wheel scrolls.
constexpr int kWheelLines = 3;
// How long one wait for more text lasts: the elapsed seconds tick at this pace.
constexpr std::chrono::milliseconds kProgressTick{500};
// Pieces that arrive within this time are shown together: a fast stream is not rendered once
// per piece.
constexpr std::chrono::milliseconds kCoalesce{40};

// Ids are unique across all screens of the process and start at 1.
uint64_t nextJobID() {
  static std::atomic<uint64_t> id{0};
  return ++id;
}

// Status sentences hold one line.
std::string oneLine(std::string text) {
  text = analysis::CleanText(text);
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// The span points into the caller's vector, so the activity must live as long as a chart uses it.
// A missing series becomes an empty span.
std::span<const double> series(const std::optional<std::vector<double>>& s) {
  if (!s) return {};
  return *s;
}

// Returns a view into the argument, empty when there is nothing but white space.
std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

// Keeps empty pieces: "a\n\nb" split at "\n" gives "a", "" and "b", and text without the separator
// comes back whole. The separator must not be empty, or the search would stay in one place for
// ever. The pieces are views into the text given.
std::vector<std::string_view> splitAll(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

// A figure the service leaves at zero when it has none (most activities have no training
// stress, recovery time or intensity factor; no heart rate without a strap): "–", not a zero.
std::string figure(bool sent, const std::string& text) { return sent ? text : "–"; }

// Whether the file knows `field`: files that list what the service left out show a real 0;
// older ones do not tell a zero from nothing, and show "–" for a zero.
bool known(const models::Activity& a, std::string_view field, bool zero) {
  // For example, a heart rate of 0 shows "–" when Unsent is empty; when Unsent has entries, Sent
  // decides and the value itself does not matter.
  return a.Unsent.empty() ? !zero : a.Sent(field);
}

std::string optional(const std::optional<double>& v, const char* format) {
  return v ? fmt::sprintf(format, *v) : "–";
}

// Borrows the activity's own formatter so that all durations on the page look alike. Only a
// missing value gives "–"; a duration of zero is formatted.
std::string spanText(const std::optional<tether::types::Duration>& d) {
  if (!d) return "–";
  models::Activity shown;
  shown.Duration = *d;
  return shown.FormattedDuration();
}

// One of the screen's keys: on the bar when `bar`, in the overlay's column `group`.
components::KeyBinding key(std::vector<std::string> keys, std::string help, std::string desc,
                           bool bar, int group, std::string fullDesc = {}) {
  return components::KeyBinding{.keys = std::move(keys),
                                .helpKey = std::move(help),
                                .helpDesc = std::move(desc),
                                .enabled = true,
                                .bar = bar,
                                .group = group,
                                .fullDesc = std::move(fullDesc),
                                .help = true};
}

}  // namespace

Styles NewStyles() {
  using components::Style;
  Styles s;
  s.Title = Style().Bold().Foreground(5);
  s.Subtitle = Style().Foreground(8).MarginTop(1);
  s.StatName = Style().Foreground(7);
  s.StatValue = Style().Foreground(15);
  s.Analysis = Style().MarginTop(2);
  // The two columns on each side are part of the 6 that Update subtracts before it divides the
  // width between the charts.
  s.Viewport = Style().Padding(0, 2);
  return s;
}

// A null activity is replaced by an empty one and a null logger by the member that does nothing,
// so neither pointer needs a check later. The axis is set before the first rendering because the
// charts are drawn there.
ActivityDetail::ActivityDetail(ActivityRef activity, std::string analysis, garmin::Logger* logger)
    : activity_(activity ? std::move(activity) : std::make_shared<const models::Activity>()),
      analysis_(std::move(analysis)),
      viewport_(0, 0),
      styles_(NewStyles()),
      hrChart_(components::NewChart(series(activity_->Metrics.HeartRateData), kChartWidth,
                                    kChartHeight, "Heart Rate (bpm)")),
      elevationChart_(components::NewChart(series(activity_->Metrics.ElevationData), kChartWidth,
                                           kChartHeight, "Elevation (m)")),
      logger_(logger != nullptr ? logger : &noop_) {
  setAxis();
  setContent();
}

// Distance is used only when asked for and present, otherwise time, otherwise no axis. The scale
// is the number of raw units in one shown unit: 1000 for kilometres, 60 for minutes. Call
// setContent afterwards to show the change.
void ActivityDetail::setAxis() {
  const models::ActivityMetrics& m = activity_->Metrics;
  std::span<const double> x;
  std::string unit;
  double scale = 1;
  if (byDistance_ && m.DistanceData) {
    x = *m.DistanceData;
    unit = "km";
    scale = 1000;
  } else if (m.TimeData) {
    x = *m.TimeData;
    unit = "min";
    scale = 60;
  }
  for (components::Chart* c : {&hrChart_, &elevationChart_}) {
    // An axis only for a series that lies on it point by point.
    c->X = x.size() == c->Data.size() ? x : std::span<const double>();
    c->XUnit = unit;
    c->XScale = scale;
  }
}

// A negative cursor means none is shown yet: the first step right starts at column 0, the first
// step left at the last one. With 26 columns the cursor stays within 0 to 25. Both charts get the
// same column, so that they point at the same place of the activity.
void ActivityDetail::moveCursor(int step) {
  const int width = std::max(hrChart_.Width, 0);
  if (width == 0) return;
  int at = hrChart_.Cursor < 0 ? (step > 0 ? 0 : width - 1) : hrChart_.Cursor + step;
  at = std::clamp(at, 0, width - 1);
  hrChart_.Cursor = elevationChart_.Cursor = at;
  setContent();
}

// Builds the line under the charts, such as "At 5.2 km: 140 bpm, 31.0 m". A chart without a value
// at the cursor shows "–" for its part; no cursor gives an empty string, and setContent then
// leaves the line out.
std::string ActivityDetail::cursorReadout() const {
  const int at = hrChart_.Cursor;
  if (at < 0) return {};
  auto hr = hrChart_.At(at);
  auto elevation = elevationChart_.At(at);
  // setAxis decides for each chart by the length of its series, so it can happen that only one of
  // them has an axis.
  const components::Chart& withAxis = hrChart_.X.empty() ? elevationChart_ : hrChart_;
  std::string where;
  if (auto p = hr ? hr : elevation; p && !withAxis.X.empty()) {
    where = fmt::sprintf("At %.1f %s: ", p->x, withAxis.XUnit);
  } else if (p) {
    where = fmt::sprintf("Point %d: ", static_cast<int>(p->x) + 1);
  } else {
    where = "Here: ";
  }
  return where + (hr ? fmt::sprintf("%.0f bpm", hr->value) : std::string("– bpm")) + ", " +
         (elevation ? fmt::sprintf("%.1f m", elevation->value) : std::string("– m"));
}

std::shared_ptr<ActivityDetail> NewActivityDetail(ActivityRef activity, std::string analysis,
                                                  garmin::Logger* logger) {
  return std::make_shared<ActivityDetail>(std::move(activity), std::move(analysis), logger);
}

tui::Cmd ActivityDetail::Init() {
  setContent();
  return {};
}

// An empty clock falls back to the steady clock. startAnalysis reads the clock only when an
// analyst is set, so this call has to come first.
void ActivityDetail::setAnalyst(std::shared_ptr<const analysis::Analyst> analyst,
                                analysis::SteadyClock clock) {
  analyst_ = std::move(analyst);
  clock_ = clock ? std::move(clock) : analysis::SteadyClock(&std::chrono::steady_clock::now);
}

void ActivityDetail::setStatus(std::string status, bool error) {
  status_ = oneLine(std::move(status));
  statusError_ = error;
}

// Puts back the text from before the request, dropping any part already streamed. A wait still
// under way holds its own reference to the job, and its late message is ignored by Update because
// job_ is empty.
void ActivityDetail::cancelAnalysis() {
  if (!job_) return;
  job_->Cancel();
  job_.reset();
  analysis_ = previous_;
  setStatus("Analysis cancelled.", false);
  setContent();
}

// Runs on another thread, so it captures copies and never touches the screen itself. Wait returns
// on news or after one tick, which keeps the elapsed time moving. Example: called with version 3,
// it sees 4, sleeps 40 ms and reports what is there by then, perhaps 6; the next wait starts from
// 6. A finished job is reported without the pause.
tui::Cmd ActivityDetail::waitCmd(uint64_t version) const {
  return [job = job_, id = jobID_, version]() -> tui::Msg {
    analysis::Progress p = job->Wait(version, kProgressTick);
    if (!p.Finished && p.Version > version) {
      std::this_thread::sleep_for(kCoalesce);
      p = job->Now();
    }
    return analysisProgressMsg{id, std::move(p)};
  };
}

// Needs analyst_ and started_, so it may be called only once a request has begun.
void ActivityDetail::showElapsed() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock_() - started_).count();
  setStatus(fmt::sprintf("Analysing with %s... %ds", analyst_->Model(), secs), false);
}

tui::Cmd ActivityDetail::startAnalysis() {
  if (!analyst_) {
    setStatus("No AI service is set up: openrouter.apikey in config.yaml.", true);
    return {};
  }
  // Saved before streamed text replaces it: cancelling or failing goes back to this.
  previous_ = analysis_;
  job_ = std::make_shared<analysis::Job>(analyst_, *activity_);
  // Set before waitCmd copies it into the command, or the first answer would carry the old id and
  // be dropped.
  jobID_ = nextJobID();
  started_ = clock_();
  showElapsed();
  return waitCmd(0);
}

// Keys the screen uses itself return early; whatever is left falls through to the viewport at the
// end, which handles scrolling.
tui::UpdateResult ActivityDetail::Update(const tui::Msg& msg) {
  if (const auto* key = msg.As<tui::KeyMsg>()) {
    if (key->String() == "?") {
      fullHelp_ = !fullHelp_;
      return Keep();
    }
    // With the help open, esc only closes it; the next esc leaves the screen.
    if (key->String() == "esc" && fullHelp_) {
      fullHelp_ = false;
      return Keep();
    }
    const std::string k = key->String();
    if (k == "esc") {
      // Dropped here so that the request ends now, not when the screen is gone.
      if (job_) job_->Cancel();
      job_.reset();
      return Keep(tui::Send(BackToListMsg{}));
    }
    // Ignored while a job runs, since a second request would overwrite job_ and previous_.
    if ((k == "a" || k == "A") && job_) return Keep();
    // A stored analysis is not replaced by accident: only "A" asks again.
    if (k == "a" && !analysis_.empty()) {
      setStatus("This is the stored analysis: \"A\" asks again.", false);
      return Keep();
    }
    if (k == "a" || k == "A") return Keep(startAnalysis());
    if (k == "left" || k == "h" || k == "right" || k == "l") {
      moveCursor(k == "left" || k == "h" ? -1 : 1);
      return Keep();
    }
    // Without distance data there is nothing to switch to, and the key goes on to the viewport.
    if (k == "x" && activity_->Metrics.DistanceData) {
      byDistance_ = !byDistance_;
      setAxis();
      setContent();
      return Keep();
    }
  }
  if (const auto* mouse = msg.As<tui::MouseMsg>()) {
    // The wheel scrolls the content, charts and analysis, three lines a turn.
    if (mouse->action == tui::MouseMsg::Action::Press) return Keep();
    const tui::KeyMsg line{mouse->action == tui::MouseMsg::Action::WheelUp ? "up" : "down"};
    tui::Cmd cmd;
    // Each line is sent as an arrow key of its own; of the commands returned, the last one is
    // kept.
    for (int i = 0; i < kWheelLines; ++i) cmd = viewport_.Update(line);
    return Keep(std::move(cmd));
  }
  if (const auto* progress = msg.As<analysisProgressMsg>()) {
    // Drops messages that arrive after a cancel or that belong to an earlier job.
    if (!job_ || progress->job != jobID_) return Keep();
    const analysis::Progress& p = progress->progress;
    if (!p.Finished) {
      // Until the first piece arrives the text is empty, and the old analysis stays on the page. A
      // mere tick with unchanged text does not render the page again.
      if (!p.Text.empty() && p.Text != analysis_) {
        analysis_ = p.Text;
        setContent();
      }
      showElapsed();
      // Exactly one wait is under way per job: the next starts here, from the version just shown.
      return Keep(waitCmd(p.Version));
    }
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock_() - started_).count();
    // The progress belongs to the message, not to the job, so it stays valid after this.
    job_.reset();
    if (p.Error) {
      // An answer that came whole but cannot be kept is still shown, and so is one cut short
      // (the status line says it is not kept); anything else is dropped.
      const bool unkept = (p.Error->problem == analysis::Problem::Storage ||
                           p.Error->problem == analysis::Problem::CutShort) &&
                          !p.Text.empty();
      analysis_ = unkept ? p.Text : previous_;
      setStatus(p.Error->Text(analyst_->Model()), true);
    } else {
      analysis_ = p.Text;
      setStatus(fmt::sprintf("Analysis by %s stored (%ds).", analyst_->Model(), secs), false);
    }
    setContent();
    return Keep();
  }
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->Width;
    height_ = size->Height;
    // The new viewport is empty until setContent fills it below, after the charts have their new
    // size.
    viewport_ = components::Viewport(size->Width, size->Height - kChromeRows);
    // 6 is the padding of 2 on each side plus the spacer of 2. A window of 80 columns gives (80 -
    // 6) / 2 - 11 = 26 for each grid; a very narrow one gives 0, not a negative width.
    const int chartWidth = std::max(0, (size->Width - 6) / 2 - kChartFrameColumns);
    const int room = size->Height - kChromeRows - kRowsAboveCharts - kChartFrameRows;
    // At most half the window, within the limits: 24 rows leave no room and give the minimum of 4,
    // 60 rows leave 36 and give 30, 100 rows would give 50 and are held at 40.
    const int chartHeight =
        std::clamp(std::min(room, size->Height / 2), kChartHeight, kMaxChartHeight);
    for (components::Chart* c : {&hrChart_, &elevationChart_}) {
      c->Width = chartWidth;
      c->Height = chartHeight;
      // Keeps the cursor inside a narrower chart; at width 0 it becomes -1, which means no cursor.
      if (c->Cursor >= chartWidth) c->Cursor = chartWidth - 1;
    }
    setContent();
  }
  return Keep(viewport_.Update(msg));
}

// Describes the keys for the help bar and the overlay only. Update and the viewport act on them,
// so a changed key has to be changed in both places.
KeyList ActivityDetail::keys() const {
  KeyList k;
  k.push_back(key({"up", "k", "down", "j"}, "↑↓", "scroll", true, 0));
  k.back().help = false;  // the two below say it in the help
  k.push_back(key({"up", "k"}, "↑/k", "scroll up", false, 0));
  k.push_back(key({"down", "j"}, "↓/j", "scroll down", false, 0));
  k.push_back(key({"pgup", "b", "u"}, "pgup/b/u", "page or half up", false, 0));
  k.push_back(key({"pgdown", " ", "f", "d"}, "pgdn/f/d", "page or half down", false, 0));
  k.push_back(key({"left", "h"}, "←/h", "cursor left on the charts", false, 0));
  k.push_back(key({"right", "l"}, "→/l", "cursor right on the charts", false, 0));
  k.push_back(key({"x"}, "x", "charts over time or distance", false, 0));
  k.push_back(key({"a"}, "a", "analyse", true, 1, "analyse this activity"));
  k.push_back(key({"A"}, "A", "ask again", true, 1, "ask for a new analysis"));
  // While the overlay is open both keys close it, as Update has it, and the entry leaves the bar.
  if (fullHelp_) {
    k.push_back(key({"?", "esc"}, "?/esc", "close help", false, 1));
  } else {
    k.push_back(key({"?"}, "?", "help", true, 1));
  }
  k.push_back(key({"esc"}, "esc", "back", true, 1, "back to the list"));
  AddShellKeys(k, false, 1);
  return k;
}

tui::StyledText ActivityDetail::helpView() const {
  return fullHelp_ ? KeyHelp(keys()) : KeyBar(keys(), width_);
}

tui::StyledText ActivityDetail::View() const {
  static const components::Style working = components::Style().Foreground(214);
  static const components::Style info = components::Style().Foreground(242);
  static const components::Style failed = components::Style().Foreground(196);
  tui::StyledText help = helpView();
  tui::StyledText view = viewport_.View();
  // The full help covers the bottom of the viewport rather than pushing the frame past the
  // window.
  if (fullHelp_) {
    auto& lines = view.lines();
    // With 20 viewport lines and a help of 10, extra is 8 and 12 lines stay. At least one line is
    // kept however tall the help is.
    const size_t extra = static_cast<size_t>(std::max(help.Height() - 2, 0));
    lines.resize(lines.size() > extra ? lines.size() - extra : 1);
  }
  tui::StyledText out = view;
  out += "\n";
  out += help;
  out += "\n";
  // A running job decides the colour before an error does, so an old failure does not tint the
  // progress line.
  const components::Style& st = job_ ? working : statusError_ ? failed : info;
  out += st.Render(status_);
  return out;
}

// Renders the whole page again from the current state. Anything that changes the charts, the
// cursor or the analysis must call this, because View shows only what the viewport was last given.
void ActivityDetail::setContent() {
  const models::Activity& a = *activity_;
  const models::ActivityMetrics& m = a.Metrics;
  logger_->Debugf("ActivityDetail.setContent() - Rendering activity: %s", a.Name);
  logger_->Debugf("ActivityDetail.setContent() - Duration: %s, Distance: %.2f",
                  tether::types::FormatDuration(a.Duration), a.Distance);
  logger_->Debugf("ActivityDetail.setContent() - Metrics: AvgHR=%d, MaxHR=%d, AvgSpeed=%.2f",
                  m.AvgHeartRate, m.MaxHeartRate, m.AvgSpeed);
  logger_->Debugf("ActivityDetail.setContent() - Viewport W=%d H=%d", width_, height_);

  const Styles& st = styles_;
  tui::StyledText content;
  content += st.Title.Render(a.Name);
  content += "\n";
  if (!a.Description.empty()) {
    content += st.StatValue.Render(analysis::CleanText(a.Description));
    content += "\n";
  }
  content += "\n";
  content += st.Subtitle.Render("Activity Details");
  content += "\n";

  auto pair = [&](std::string_view l1, const std::string& v1, std::string_view l2,
                  const std::string& v2) {
    content += st.StatName.Render(l1);
    content += " ";
    content += st.StatValue.Render(v1);
    content += "   ";
    content += st.StatName.Render(l2);
    content += " ";
    content += st.StatValue.Render(v2);
    content += "\n";
  };
  auto single = [&](std::string_view label, const std::string& value) {
    content += st.StatName.Render(label);
    content += " ";
    content += st.StatValue.Render(value);
    content += "\n";
  };
  // Distance, speed and pace only where there is a distance, each sport in its own unit.
  const bool distance = a.HasDistance();
  const models::Effort effort = models::EffortOf(a.Type);
  pair("Date:", tether::types::DayTimeText(models::LocalStart(a)),
       "Type:", models::SportName(a.Type));
  if (distance) {
    pair("Duration:", a.FormattedDuration(), "Distance:", a.FormattedDistance());
  } else {
    single("Duration:", a.FormattedDuration());
  }
  pair("Moving Time:", spanText(a.MovingDuration), "Elapsed Time:", spanText(a.ElapsedDuration));
  // These two do not go through known: when Unsent is empty, a 0 is shown as a number and not as
  // "–".
  pair(
      "Calories:",
      figure(a.Unsent.empty() || a.Sent("Calories"), fmt::sprintf("%d kcal", a.Calories)),
      "Elevation Gain:",
      figure(a.Unsent.empty() || a.Sent("ElevationGain"), fmt::sprintf("%.0f m", m.ElevationGain)));
  pair(
      "Avg HR:",
      figure(known(a, "AvgHeartRate", m.AvgHeartRate == 0), fmt::sprintf("%d bpm", m.AvgHeartRate)),
      "Max HR:",
      figure(known(a, "MaxHeartRate", m.MaxHeartRate == 0),
             fmt::sprintf("%d bpm", m.MaxHeartRate)));
  pair("Aerobic TE:", optional(m.AerobicTrainingEffect, "%.1f"),
       "Anaerobic TE:", optional(m.AnaerobicTrainingEffect, "%.1f"));
  pair("Training Load:", optional(m.TrainingLoad, "%.0f"),
       "Max Speed:", optional(m.MaxSpeed, "%.1f km/h"));
  pair("Training Stress:",
       figure(known(a, "TrainingStress", m.TrainingStress == 0),
              fmt::sprintf("%.1f", m.TrainingStress)),
       "Recovery Time:",
       figure(known(a, "RecoveryTime", m.RecoveryTime == 0),
              fmt::sprintf("%d hours", m.RecoveryTime)));
  const std::string intensity = figure(known(a, "IntensityFactor", m.IntensityFactor == 0),
                                       fmt::sprintf("%.1f", m.IntensityFactor));
  if (distance) {
    // Sports told by speed use their own format here; the others get plain km/h and a separate
    // pace line below.
    pair("Intensity Factor:", intensity, "Avg Speed:",
         effort == models::Effort::Speed ? a.FormattedEffort()
                                         : fmt::sprintf("%.1f km/h", m.AvgSpeed));
  } else {
    single("Intensity Factor:", intensity);
  }
  // A ride's speed is above; running and swimming are told by pace.
  if (distance && effort != models::Effort::Speed) single("Avg Pace:", a.FormattedEffort());

  content += st.Subtitle.Render("Performance Charts");
  content += "\n";
  // One series is enough to draw both charts side by side, which keeps the layout the same.
  if (!hrChart_.Data.empty() || !elevationChart_.Data.empty()) {
    content += components::JoinHorizontalTop({tui::StyledText(hrChart_.View()),
                                              components::Style().Width(2).Render(" "),
                                              tui::StyledText(elevationChart_.View())});
    content += "\n";
    if (const std::string readout = cursorReadout(); !readout.empty()) {
      content += st.StatValue.Render(readout);
      content += "\n";
    }
    content += "\n";
  }
  if (!analysis_.empty()) content += renderAnalysis();

  content_ = st.Viewport.Render(content);
  viewport_.SetContent(content_);
}

// Splits the text at "## " and takes the first line of each piece as its heading. "## Load\nEasy
// day\n- Rest" gives an empty piece, which is skipped, then the title "Load" with the lines "Easy
// day" and "• Rest".
tui::StyledText ActivityDetail::renderAnalysis() const {
  const Styles& st = styles_;
  tui::StyledText out = st.Analysis.Render(st.Subtitle.Render("AI Analysis"));
  out += "\n";
  for (std::string_view section : splitAll(analysis_, "## ")) {
    if (trimSpace(section).empty()) continue;
    const size_t nl = section.find('\n');
    // A piece of a single line has no body and is shown as plain text. While an answer is
    // streaming, a heading looks like this until its line break arrives.
    if (nl == std::string_view::npos) {
      out += st.StatValue.Render(section);
      continue;
    }
    out += st.Title.Render(trimSpace(section.substr(0, nl)));
    out += "\n";
    for (std::string_view line : splitAll(trimSpace(section.substr(nl + 1)), "\n")) {
      if (line.substr(0, 2) == "- ") {
        out += "• ";
        out += tui::StyledText(line.substr(2));
      } else {
        out += tui::StyledText(line);
      }
      out += "\n";
    }
    out += "\n";
  }
  return out;
}

}  // namespace pacedeck::screens
