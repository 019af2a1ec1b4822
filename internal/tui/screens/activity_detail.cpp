#include "internal/tui/screens/activity_detail.h"

#include <fmt/printf.h>

#include <span>
#include <string_view>
#include <vector>

#include "internal/tui/keys.h"
#include "tether/types/time.h"

namespace pacedeck::screens {
namespace {

constexpr int kChartWidth = 40;
constexpr int kChartHeight = 4;
// The help line and the rows around it.
constexpr int kChromeRows = 4;

std::span<const double> series(const std::optional<std::vector<double>>& s) {
  if (!s) return {};
  return *s;
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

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

}  // namespace

Styles NewStyles() {
  using components::Style;
  Styles s;
  s.Title = Style().Bold().Foreground(5);
  s.Subtitle = Style().Foreground(8).MarginTop(1);
  s.StatName = Style().Foreground(7);
  s.StatValue = Style().Foreground(15);
  s.Analysis = Style().MarginTop(2);
  s.Viewport = Style().Padding(0, 2);
  return s;
}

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
  setContent();
}

std::shared_ptr<ActivityDetail> NewActivityDetail(ActivityRef activity, std::string analysis,
                                                  garmin::Logger* logger) {
  return std::make_shared<ActivityDetail>(std::move(activity), std::move(analysis), logger);
}

tui::Cmd ActivityDetail::Init() {
  setContent();
  return {};
}

tui::UpdateResult ActivityDetail::Update(const tui::Msg& msg) {
  if (const auto* key = msg.As<tui::KeyMsg>(); key != nullptr && key->String() == "esc") {
    return Keep(tui::Send(BackToListMsg{}));
  }
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->Width;
    height_ = size->Height;
    viewport_ = components::Viewport(size->Width, size->Height - kChromeRows);
    hrChart_.Width = size->Width / 2 - 4;
    elevationChart_.Width = size->Width / 2 - 4;
    setContent();
  }
  return Keep(viewport_.Update(msg));
}

tui::StyledText ActivityDetail::View() const {
  static const components::Style help = components::Style().Foreground(241).MarginTop(1);
  tui::StyledText out = viewport_.View();
  out += "\n";
  out += help.Render("esc back • q quit");
  return out;
}

void ActivityDetail::setContent() {
  const models::Activity& a = *activity_;
  const models::ActivityMetrics& m = a.Metrics;
  logger_->Debugf("ActivityDetail.setContent() - Rendering activity: %s", a.Name);
  logger_->Debugf("ActivityDetail.setContent() - Duration: %s, Distance: %.2f",
                  tether::types::FormatDuration(a.Duration), a.Distance);
  logger_->Debugf("ActivityDetail.setContent() - Metrics: AvgHR=%d, MaxHR=%d, AvgSpeed=%.2f",
                  m.AvgHeartRate, m.MaxHeartRate, m.AvgSpeed);

  const Styles& st = styles_;
  tui::StyledText content;
  content += fmt::sprintf("DEBUG: Viewport W=%d H=%d, Activity: %s\n", width_, height_, a.Name);
  content += "\n";
  content += st.Title.Render(a.Name);
  content += "\n\n";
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
  pair("Date:", a.Date.Format("%Y-%m-%d"), "Type:", a.Type);
  if (distance) {
    pair("Duration:", a.FormattedDuration(), "Distance:", a.FormattedDistance());
  } else {
    single("Duration:", a.FormattedDuration());
  }
  pair("Calories:", fmt::sprintf("%d kcal", a.Calories),
       "Elevation Gain:", fmt::sprintf("%.0f m", m.ElevationGain));
  pair("Avg HR:", fmt::sprintf("%d bpm", m.AvgHeartRate),
       "Max HR:", fmt::sprintf("%d bpm", m.MaxHeartRate));
  pair("Training Stress:", fmt::sprintf("%.1f", m.TrainingStress),
       "Recovery Time:", fmt::sprintf("%d hours", m.RecoveryTime));
  if (distance) {
    pair("Intensity Factor:", fmt::sprintf("%.1f", m.IntensityFactor), "Avg Speed:",
         effort == models::Effort::Speed ? a.FormattedEffort()
                                         : fmt::sprintf("%.1f km/h", m.AvgSpeed));
  } else {
    single("Intensity Factor:", fmt::sprintf("%.1f", m.IntensityFactor));
  }
  // A ride's speed is above; running and swimming are told by pace.
  if (distance && effort != models::Effort::Speed) single("Avg Pace:", a.FormattedEffort());

  content += st.Subtitle.Render("Performance Charts");
  content += "\n";
  if (!hrChart_.Data.empty() || !elevationChart_.Data.empty()) {
    content += components::JoinHorizontalTop({tui::StyledText(hrChart_.View()),
                                              components::Style().Width(2).Render(" "),
                                              tui::StyledText(elevationChart_.View())});
    content += "\n\n";
  }
  if (!analysis_.empty()) content += renderAnalysis();

  content_ = st.Viewport.Render(content);
  viewport_.SetContent(content_);
}

tui::StyledText ActivityDetail::renderAnalysis() const {
  const Styles& st = styles_;
  tui::StyledText out = st.Analysis.Render(st.Subtitle.Render("AI Analysis"));
  out += "\n";
  for (std::string_view section : splitAll(analysis_, "## ")) {
    if (trimSpace(section).empty()) continue;
    const size_t nl = section.find('\n');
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
