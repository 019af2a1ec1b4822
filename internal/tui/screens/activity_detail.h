#pragma once
// One activity: its figures in two columns, heart-rate and elevation charts side by side, and
// an optional analysis text, all rendered once into a scrollable viewport. "esc" goes back.

#include <memory>
#include <string>

#include "internal/garmin/logger.h"
#include "internal/tui/components/chart.h"
#include "internal/tui/components/style.h"
#include "internal/tui/components/viewport.h"
#include "internal/tui/model.h"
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

  // Renders the whole content again and puts it into the viewport.
  void setContent();

  // What the last setContent put into the viewport.
  const tui::StyledText& content() const { return content_; }
  const components::Viewport& viewport() const { return viewport_; }
  const components::Chart& hrChart() const { return hrChart_; }
  const components::Chart& elevationChart() const { return elevationChart_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  tui::StyledText renderAnalysis() const;
  tui::StyledText helpView() const;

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
};

// A null `activity` shows an empty one.
std::shared_ptr<ActivityDetail> NewActivityDetail(ActivityRef activity, std::string analysis,
                                                  garmin::Logger* logger);

}  // namespace pacedeck::screens
