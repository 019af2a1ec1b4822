#pragma once
// The Trends screen: bars of training volume per week, month or year in one measure, for one
// sport or all; a calendar of the last 52 weeks; the personal bests. "t" or "esc" goes back to
// the list; enter on a day or a best opens its activity.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/garmin/logger.h"
#include "internal/trends/calendar.h"
#include "internal/trends/records.h"
#include "internal/trends/rows.h"
#include "internal/trends/volume.h"
#include "internal/tui/components/key_binding.h"
#include "internal/tui/model.h"
#include "internal/tui/screens/messages.h"
#include "tether/types/time.h"

namespace pacedeck::screens {

// Where the screen's rows come from; run off the loop's thread, so it must hold no reference
// to anything shorter-lived than the commands.
using TrendsSource = std::function<tether::Result<std::vector<trends::Row>>()>;

// What the screen shows of a store that does not depend on its choices, made off the loop's
// thread: the plausible rows, the notes on those left out, the sports, every sport's bests.
struct TrendsData {
  std::vector<trends::Row> rows;
  std::vector<std::string> notes;
  std::vector<std::string> sports;  // keys, by shown name
  std::vector<trends::Best> bests;
};
std::shared_ptr<const TrendsData> PrepareTrends(std::vector<trends::Row> rows);

// The data, read in the background.
struct trendsLoadedMsg {
  const void* screen = nullptr;  // the screen that asked
  std::shared_ptr<const TrendsData> data;
  std::optional<tether::Error> err;
};

class TrendsScreen : public tui::Model {
 public:
  enum class Mode { Bars, Calendar, Day, Records };

  // Use NewTrendsScreen. `logger` may be null; it must otherwise outlive the screen.
  TrendsScreen(TrendsSource source, tether::types::Clock now, garmin::Logger* logger);
  TrendsScreen(const TrendsScreen&) = delete;
  TrendsScreen& operator=(const TrendsScreen&) = delete;

  tui::Cmd Init() override;
  tui::UpdateResult Update(const tui::Msg& msg) override;
  tui::StyledText View() const override;

  // The data given directly, as the load would.
  void setData(std::shared_ptr<const TrendsData> data);

  Mode mode() const { return view_; }
  const trends::Query& query() const { return query_; }
  const trends::Volume& volume() const { return volume_; }
  const std::vector<trends::Best>& bests() const { return bests_; }
  trends::Day cursorDay() const { return cursorDay_; }
  bool loaded() const { return rows_ != nullptr; }

  // Every binding of the screen, for its help.
  static std::vector<components::KeyBinding> Keys();

 private:
  // The bars again; with `sport`, also the calendar and the bests shown (after a new sport).
  void recompute(bool sport);
  // Makes the calendar again if it is shown and out of date.
  void showCalendar();
  tui::StyledText barsView(int rows) const;
  tui::StyledText calendarView() const;
  tui::StyledText dayView(int rows) const;
  tui::StyledText recordsView(int rows) const;
  tui::StyledText helpView() const;
  tui::StyledText title() const;
  tui::Cmd open(const trends::Row& r) const;

  TrendsSource source_;
  tether::types::Clock now_;
  garmin::NoopLogger noop_;
  garmin::Logger* logger_;
  int width_ = 0;
  int height_ = 0;
  bool fullHelp_ = false;

  std::shared_ptr<const TrendsData> data_;
  const std::vector<trends::Row>* rows_ = nullptr;  // data_'s
  std::string status_;
  bool statusError_ = false;
  trends::Day today_ = 0;
  Mode view_ = Mode::Bars;
  trends::Query query_;
  trends::Volume volume_;
  trends::Calendar calendar_;
  bool calendarStale_ = true;        // made when the calendar is shown
  std::vector<trends::Best> bests_;  // of the sport shown
  trends::Day cursorDay_ = 0;
  std::vector<trends::Row> dayRows_;
  int dayCursor_ = 0;
  int bestCursor_ = 0;
};

std::shared_ptr<TrendsScreen> NewTrendsScreen(TrendsSource source,
                                              tether::types::Clock now = tether::types::SystemNow,
                                              garmin::Logger* logger = nullptr);

// The activity a row stands for, as far as the row knows it.
ActivityRef ActivityOf(const trends::Row& r);

}  // namespace pacedeck::screens
