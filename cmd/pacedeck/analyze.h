#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "internal/analysis/analyst.h"
#include "internal/config/config.h"
#include "internal/storage/activities.h"

namespace pacedeck::cmd {

struct AnalyzeOptions {
  std::string Target = "latest";  // an activity ID, or "latest"
  bool Refresh = false;           // ask again even when an analysis is stored
};

// `pacedeck analyze`: the analysis of one stored activity on `out`, as it streams; a stored one
// is printed without asking. Notes and errors go to `err`; a failure ends with status 1.
// The request goes through `transport`.
int RunAnalyze(const AnalyzeOptions& options, std::ostream& out, std::ostream& err,
               const config::Environment& env,
               std::shared_ptr<analysis::StreamTransport> transport);

// The analysis settings of a configuration; an empty base URL means the default service.
analysis::Settings AnalysisSettings(const config::Config& c);

// Every stored activity without its series, from the summary index: what the analysis prompt
// draws on besides the activity itself, without decoding every file's series.
tether::Result<std::vector<models::Activity>> StoredSummaries(
    const storage::ActivityStorage& store);

}  // namespace pacedeck::cmd
