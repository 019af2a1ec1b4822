#pragma once
// The pacedeck command tree: `pacedeck`, `pacedeck sync`, `pacedeck tui`, `pacedeck analyze`,
// `pacedeck login`, `pacedeck init`, `pacedeck trends`, `pacedeck records`, `pacedeck export`.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/completion/completion.h"
#include "cmd/pacedeck/analyze.h"
#include "cmd/pacedeck/export.h"
#include "cmd/pacedeck/health.h"
#include "cmd/pacedeck/trends.h"
#include "internal/config/config.h"
#include "internal/garmin/sync.h"

namespace pacedeck::cmd {

// The actions behind the subcommands; each returns the process's exit status. `env` says
// where the settings are (the search, or the file named by --config); `sync` is told whether
// `--all` (the whole history) was given and how many health days were asked for.
struct Actions {
  std::function<int(const config::Environment& env, const garmin::SyncOptions& options)> sync;
  std::function<int(const config::Environment& env)> tui;
  std::function<int(const config::Environment& env, const AnalyzeOptions& options)> analyze;
  std::function<int(const config::Environment& env, const std::string& ticket)> login = nullptr;
  std::function<int(const config::Environment& env, const HealthOptions& options)> health = nullptr;
  std::function<int(const config::Environment& env)> init = nullptr;
  std::function<int(const config::Environment& env, const TrendsOptions& options)> trends = nullptr;
  std::function<int(const config::Environment& env, const RecordsOptions& options)> records =
      nullptr;
  std::function<int(const config::Environment& env, const ExportOptions& options)> exportFiles =
      nullptr;
};
Actions DefaultActions();

// Parses `args` (without the program name) and runs the chosen action. The program's own
// output goes to `out`; the parser's errors go to `err`. Unknown options and words the
// chosen command does not take are errors (status 1). Output that did not reach `out` (a full
// disk, a closed pipe) ends the run with status 1 and a line on `err` saying why.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Actions& actions = DefaultActions(),
        const config::Environment& env = config::SystemEnvironment());

// The command tree as the shell completion scripts offer it: every subcommand with its own
// options and those of the root it also takes.
completion::Command CompletionTree();
// What pacedeck's manual page says besides its options.
completion::ManInfo ManInfo();

}  // namespace pacedeck::cmd
