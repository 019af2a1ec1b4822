#pragma once
// The application shell: owns the current screen (the activity list, the Trends screen, or one
// activity's detail), ends the program on "q" and "ctrl+c", and switches screens on the
// screens' two messages and on "t" from the list. The list screen lives as long as the shell:
// while another screen is shown it keeps its place and goes on receiving its own results, and
// "esc" returns to it (from a detail screen opened on the Trends screen, to that screen).

#include <memory>
#include <optional>

#include "internal/analysis/analyst.h"
#include "internal/garmin/client.h"
#include "internal/garmin/logger.h"
#include "internal/storage/activities.h"
#include "internal/tui/keys.h"
#include "internal/tui/model.h"
#include "internal/tui/screens/code_requests.h"
#include "internal/tui/terminal.h"
#include "tether/errors/errors.h"

namespace pacedeck::screens {
struct TrendsData;
}  // namespace pacedeck::screens

namespace pacedeck::tui {

class App : public Model {
 public:
  // Use NewApp. The store, the adapter and the logger must outlive the shell and its run.
  App(storage::ActivityStorage& activityStorage, garmin::GarminClient& garminClient,
      garmin::Logger* logger, std::shared_ptr<const analysis::Analyst> analyst = nullptr);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Cmd Init() override;
  UpdateResult Update(const Msg& msg) override;
  StyledText View() const override;

  // Runs the interface on the terminal until the user leaves it; every background job has
  // finished when it returns. A failure of the terminal reads
  // "failed to run application: ...".
  tether::Status Run(bool color = true, bool mouse = false);
  tether::Status Run(Terminal& terminal);

  void Cancel() override;

  const ModelPtr& currentModel() const { return currentModel_; }
  const ModelPtr& list() const { return list_; }

 private:
  UpdateResult toCurrent(const Msg& msg);
  UpdateResult route(const Msg& msg);
  Cmd openTrends();

  ModelPtr currentModel_;
  ModelPtr list_;
  // The screen a detail screen goes back to when it is not the list.
  ModelPtr detailBack_;
  // The Trends screen's rows of what the list shows, made in the background after each load
  // of the list, so that "t" finds them ready; null while they are being made.
  std::shared_ptr<const void> preparedFor_;  // the summaries they were made of
  std::shared_ptr<const screens::TrendsData> prepared_;
  storage::ActivityStorage& activityStorage_;
  garmin::GarminClient& garminClient_;
  garmin::NoopLogger noop_;
  garmin::Logger* logger_;
  // Asked by the detail screens; null when no AI service is set up.
  std::shared_ptr<const analysis::Analyst> analyst_;
  // The last terminal size, handed to every screen the shell creates: screens only learn
  // the size from a window-size message, and the terminal sends none on a switch.
  std::optional<WindowSizeMsg> size_;
};

// `logger` may be null (nothing is logged then); so may `analyst`.
std::shared_ptr<App> NewApp(storage::ActivityStorage& activityStorage,
                            garmin::GarminClient& garminClient, garmin::Logger* logger,
                            std::shared_ptr<const analysis::Analyst> analyst = nullptr);

// Below this size the shell shows one line saying so instead of a screen.
inline constexpr int kMinWidth = 20;
inline constexpr int kMinHeight = 8;

// What `runTUI` needs after its set-up: a shell on the real terminal, run to its end; without
// `color` nothing is coloured, with `mouse` the terminal reports the mouse.
// `codes`, when given, is where the adapter's sign-ins ask for a second-factor code: the list
// screen shows an input line for it.
tether::Status RunApp(storage::ActivityStorage& activityStorage, garmin::GarminClient& garminClient,
                      garmin::Logger* logger,
                      std::shared_ptr<const analysis::Analyst> analyst = nullptr, bool color = true,
                      bool mouse = false, std::shared_ptr<screens::CodeRequests> codes = nullptr);

}  // namespace pacedeck::tui
