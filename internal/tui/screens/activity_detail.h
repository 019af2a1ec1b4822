#pragma once
// One activity: its figures in two columns, heart-rate and elevation charts side by side, and
// an optional analysis text, all rendered into a scrollable viewport. "a" asks the AI service
// for an analysis when none is shown, "A" asks again; the text streams in under the charts and
// the status line tells how the request goes. "esc" goes back at once and drops a request.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/analysis/analyst.h"
#include "internal/analysis/job.h"
#include "internal/garmin/logger.h"
#include "internal/tui/components/chart.h"
#include "internal/tui/components/style.h"
#include "internal/tui/components/viewport.h"
#include "internal/tui/model.h"
#include "internal/tui/screens/key_list.h"
#include "internal/tui/screens/messages.h"

namespace pacedeck::screens {

struct Styles {
  components::Style Title;
  components::Style Subtitle;
  components::Style StatName;
  components::Style StatValue;
  components::Style Analysis;
  components::Style Viewport;
};
Styles NewStyles();

class ActivityDetail : public tui::Model {
 public:
  // Use NewActivityDetail. `logger` may be null; it must otherwise outlive the screen.
  ActivityDetail(ActivityRef activity, std::string analysis, garmin::Logger* logger);
  ActivityDetail(const ActivityDetail&) = delete;
  ActivityDetail& operator=(const ActivityDetail&) = delete;

  tui::Cmd Init() override;
  tui::UpdateResult Update(const tui::Msg& msg) override;
  tui::StyledText View() const override;
  // The run ends: a request under way is dropped.
  void Cancel() override { cancelAnalysis(); }

  // Renders the whole content again and puts it into the viewport.
  void setContent();

  // Lets "a" and "A" ask `analyst`; without one they say that none is set up. `clock` (the
  // steady clock by default) measures the seconds a request takes.
  void setAnalyst(std::shared_ptr<const analysis::Analyst> analyst,
                  analysis::SteadyClock clock = {});
  // A one-line sentence for the status line; `error` shows it as a failure.
  void setStatus(std::string status, bool error);
  // Drops a request under way; the text stays as it was before it.
  void cancelAnalysis();

  bool analysing() const { return job_ != nullptr; }
  const std::string& analysis() const { return analysis_; }
  const std::string& status() const { return status_; }
  bool statusIsError() const { return statusError_; }

  // Every key the screen takes, once: the key bar and the help are drawn from it.
  KeyList keys() const;

  // What the last setContent put into the viewport.
  const tui::StyledText& content() const { return content_; }
  const components::Viewport& viewport() const { return viewport_; }
  const components::Chart& hrChart() const { return hrChart_; }
  const components::Chart& elevationChart() const { return elevationChart_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  tui::StyledText renderAnalysis() const;
  // The charts' x-axis: minutes, or kilometres where the user picked distance.
  void setAxis();
  void moveCursor(int step);
  // The values under the charts' cursor, "At 12.5 min: 145 bpm, 210.3 m"; empty without one.
  std::string cursorReadout() const;
  tui::StyledText helpView() const;
  tui::Cmd startAnalysis();
  tui::Cmd waitCmd(uint64_t version) const;
  void showElapsed();

  ActivityRef activity_;
  std::string analysis_;
  components::Viewport viewport_;
  int width_ = 0;
  int height_ = 0;
  Styles styles_;
  components::Chart hrChart_;
  components::Chart elevationChart_;
  garmin::NoopLogger noop_;
  garmin::Logger* logger_;
  tui::StyledText content_;
  bool fullHelp_ = false;
  bool byDistance_ = false;

  std::shared_ptr<const analysis::Analyst> analyst_;
  analysis::SteadyClock clock_;
  std::shared_ptr<analysis::Job> job_;
  uint64_t jobID_ = 0;                   // tells the progress of an abandoned job apart
  std::string previous_;                 // the text shown before the request, kept on failure
  std::chrono::steady_clock::time_point started_;
  std::string status_;
  bool statusError_ = false;
};

// The progress of the request `job` of a detail screen.
struct analysisProgressMsg {
  uint64_t job = 0;
  analysis::Progress progress;
};

// A null `activity` shows an empty one.
std::shared_ptr<ActivityDetail> NewActivityDetail(ActivityRef activity, std::string analysis,
                                                  garmin::Logger* logger);

}  // namespace pacedeck::screens
