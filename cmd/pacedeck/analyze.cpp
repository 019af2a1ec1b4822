/*
 * Prints the analysis of one stored activity, either from the store or streamed from the service.
 * The steps depend on each other: the configuration gives the storage path, which the log, the
 * activities and the stored analyses share, and the summaries give the file of the one activity
 * that is read whole. A step that fails writes its reason to err and ends the run with 1. Nothing
 * but analysis text goes to out, so it can be redirected on its own.
 */
#include "cmd/pacedeck/analyze.h"

#include <fmt/format.h>

#include <filesystem>
#include <stop_token>

#include "internal/analysis/analyst.h"
#include "internal/analysis/text.h"
#include "internal/garmin/logger.h"
#include "internal/storage/activities.h"
#include "tether/utils/printable.h"

namespace pacedeck::cmd {

analysis::Settings AnalysisSettings(const config::Config& c) {
  analysis::Settings s;
  s.APIKey = c.OpenRouter.APIKey;
  s.Model = c.OpenRouter.Model;
  // An empty setting is not copied, so s keeps the BaseURL it was constructed with.
  if (!c.OpenRouter.BaseURL.empty()) s.BaseURL = c.OpenRouter.BaseURL;
  s.SettingsFile = c.File;
  return s;
}

namespace {

std::vector<models::Activity> activitiesOf(const std::vector<storage::ActivitySummary>& list) {
  std::vector<models::Activity> out;
  out.reserve(list.size());
  // The activities are copied, so the result does not depend on the list; each summary's pointer
  // must be set.
  for (const auto& s : list) out.push_back(*s.activity);
  return out;
}

}  // namespace

tether::Result<std::vector<models::Activity>> StoredSummaries(
    const storage::ActivityStorage& store) {
  auto summaries = store.LoadSummaries();
  if (!summaries) return tether::Fail(summaries.error());
  return activitiesOf(*summaries);
}

int RunAnalyze(const AnalyzeOptions& options, std::ostream& out, std::ostream& err,
               const config::Environment& env,
               std::shared_ptr<analysis::StreamTransport> transport) {
  std::vector<std::string> warnings;
  auto cfg = config::Load(env, warnings);
  // Printed before the result is checked, so the warnings appear even when loading fails.
  for (const std::string& w : warnings) err << "Warning: " << w << "\n";
  if (!cfg) {
    err << "Failed to load config: " << cfg.error().Text() << "\n";
    return 1;
  }
  const std::string logPath = (std::filesystem::path(cfg->StoragePath) / "pacedeck.log").string();
  auto logger = garmin::NewFileLogger(logPath);
  if (!logger) {
    err << "Failed to initialize logger: " << logger.error().Text() << "\n";
    return 1;
  }
  storage::ActivityStorage store = storage::NewActivityStorage(cfg->StoragePath);
  // Set before the summaries are loaded, so that files skipped during loading are reported.
  store.SetWarn([&err](const std::string& w) { err << "Warning: " << w << "\n"; });
  auto summaries = store.LoadSummaries();
  if (!summaries) {
    err << "Error: cannot read the stored activities: " << summaries.error().Text() << "\n";
    return 1;
  }
  // Points into summaries, which has to stay unchanged until the chosen file has been loaded.
  const storage::ActivitySummary* chosen = nullptr;
  if (options.Target == "latest") {
    // Relies on LoadSummaries listing the newest activity first.
    if (!summaries->empty()) chosen = &summaries->front();
  } else {
    for (const auto& s : *summaries) {
      // The loop runs to the end, so if two entries share an ID the later one is taken.
      if (s.activity->ID == options.Target) chosen = &s;
    }
  }
  if (chosen == nullptr) {
    err << (options.Target == "latest"
                ? std::string("Error: no activity is stored yet: run \"pacedeck sync\" first.\n")
                : fmt::format("Error: no stored activity has the ID \"{}\" (\"latest\" takes the "
                              "newest).\n",
                              analysis::Shorten(analysis::CleanText(options.Target), 80)));
    return 1;
  }
  // Only the chosen activity is read whole: its series are what the analysis looks at.
  auto full = store.LoadFile(chosen->file);
  if (!full) {
    err << "Error: cannot read the stored activity: " << full.error().Text() << "\n";
    return 1;
  }
  const models::Activity* activity = &*full;
  const std::string title = fmt::format("{} {}", activity->Date.Format("%Y-%m-%d"),
                                        tether::utils::ReplaceControls(activity->Name));

  // The callback below holds a reference to this list, so it must outlive the analyst. It is built
  // from the summaries and therefore carries no series.
  const std::vector<models::Activity> loaded = activitiesOf(*summaries);
  analysis::Analyst analyst(
      AnalysisSettings(*cfg), std::move(transport), analysis::AnalysisStore(cfg->StoragePath),
      [&loaded] { return tether::Result<std::vector<models::Activity>>(loaded); }, logger->get());
  if (!options.Refresh) {
    auto stored = analyst.Stored(*activity);
    if (!stored) {
      err << "Error: " << stored.error().Text(analyst.Model()) << "\n";
      return 1;
    }
    // Two layers: the Result tells whether the lookup failed, the optional inside it whether an
    // analysis exists. An empty optional leads on to a new request.
    if (stored->has_value()) {
      err << "Stored analysis of " << title << " (--refresh asks again)\n";
      out << **stored;
      // Text without a final newline gets one; the empty check has to come first because back()
      // needs a character.
      if (!(*stored)->empty() && (*stored)->back() != '\n') out << "\n";
      out.flush();
      return 0;
    }
  }
  err << "Analysing " << title << " with " << analyst.Model() << "...\n";
  err.flush();
  // Starts as true so that a failure before the first piece adds no blank line.
  bool endsInNewline = true;
  auto text = analyst.Ask(
      *activity,
      [&](std::string_view piece) {
        out << piece;
        out.flush();
        // back() requires a piece that is not empty.
        endsInNewline = piece.back() == '\n';
      },
      std::stop_token());
  // Done before the error is reported, so that after an answer that broke off mid-line the message
  // starts on a line of its own.
  if (!endsInNewline) out << "\n";
  out.flush();
  (void)(*logger)->Close();
  // On success there is nothing left to print, because the pieces have already gone to out.
  if (!text) {
    err << "Error: " << text.error().Text(analyst.Model()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace pacedeck::cmd
