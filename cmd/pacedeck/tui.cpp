#include "cmd/pacedeck/tui.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "cmd/pacedeck/analyze.h"
#include "internal/config/config.h"
#include "internal/garmin/client.h"
#include "internal/garmin/logger.h"
#include "internal/storage/activities.h"
#include "internal/tui/app.h"

namespace pacedeck::cmd {

int runTUI(std::ostream& out, const config::Environment& env,
           std::shared_ptr<const tether::Context> ctx) {
  std::vector<std::string> warnings;
  auto cfg = config::Load(env, warnings);
  if (!cfg) {
    for (const std::string& w : warnings) out << "Warning: " << w << "\n";
    out << "Failed to load config: " << cfg.error().Text() << "\n";
    return 1;
  }
  const std::string logPath = (std::filesystem::path(cfg->StoragePath) / "pacedeck.log").string();
  auto logger = garmin::NewFileLogger(logPath);
  if (!logger) {
    out << "Failed to initialize logger: " << logPath << ": " << logger.error().Text() << "\n";
    return 1;
  }
  // Shared by whatever keeps a sink: the library clients, the store, the session hooks.
  std::shared_ptr<garmin::FileLogger> fileLog = std::move(*logger);
  garmin::FileLogger& log = *fileLog;
  // Said before the interface takes the screen, and kept in the log where it stays readable.
  for (const std::string& w : warnings) {
    out << "Warning: " << w << "\n";
    log.Warnf("%s", w);
  }
  // Sign-in progress lines would break the full screen; they go to the log file instead.
  auto own = std::make_shared<tether::Context>(*ctx);
  own->progress = [fileLog](std::string_view line) { fileLog->Infof("%s", std::string(line)); };

  if (auto w = storage::sharedDirectoryWarning(cfg->StoragePath); !w.empty()) log.Warnf("%s", w);
  storage::ActivityStorage store = storage::NewActivityStorage(cfg->StoragePath);
  store.SetWarn([fileLog](const std::string& w) { fileLog->Warnf("%s", w); });
  // A second factor is asked for on the list screen's input line.
  auto codes = std::make_shared<screens::CodeRequests>();
  garmin::Client client(
      cfg->Garmin.Username, cfg->Garmin.Password, cfg->StoragePath,
      garmin::DefaultLibraryFactory(own), [codes] { return codes->Ask(); }, fileLog);
  auto analyst = std::make_shared<const analysis::Analyst>(
      AnalysisSettings(*cfg), analysis::NewCurlStreamTransport(*own),
      analysis::AnalysisStore(cfg->StoragePath), [store] { return StoredSummaries(store); }, &log);
  // NO_COLOR (any non-empty value) switches colours off, as the convention has it.
  const char* noColor = std::getenv("NO_COLOR");
  auto st = tui::RunApp(store, client, &log, analyst, noColor == nullptr || *noColor == '\0',
                        cfg->TUI.Mouse, codes);
  if (!st) {
    out << "Application error: " << st.error().Text() << "\n";
    return 1;
  }
  (void)log.Close();
  return 0;
}

}  // namespace pacedeck::cmd
