#include "cmd/pacedeck/app.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "cmd/pacedeck/sync.h"
#include "cmd/pacedeck/tui.h"

namespace pacedeck::cmd {

Actions DefaultActions() {
  return Actions{[] { return RunSync(std::cout); }, [] { return runTUI(); },
                 [](const AnalyzeOptions& o) { return RunAnalyze(o, std::cout, std::cerr); }};
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Actions& actions) {
  CLI::App app("Terminal-based fitness companion with AI analysis", "pacedeck");
  app.require_subcommand(0, 1);
  CLI::App* tui = app.add_subcommand("tui", "Start the terminal user interface");
  CLI::App* sync = app.add_subcommand("sync", "Sync activities from Garmin Connect");
  CLI::App* analyze =
      app.add_subcommand("analyze", "Print the AI analysis of a stored activity (asks once, then "
                                    "keeps it)");
  AnalyzeOptions analyzeOptions;
  analyze->add_option("activity", analyzeOptions.Target, "An activity ID, or \"latest\"")
      ->capture_default_str();
  analyze->add_flag("--refresh", analyzeOptions.Refresh, "Ask again even when one is stored");
  CLI::App* help = app.add_subcommand("help", "Help about any command");
  for (CLI::App* sub : {tui, sync, help}) sub->allow_extras();

  // CLI11 wants argv order reversed in a vector.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    app.exit(e, err, err);
    out << "Error: " << e.what() << "\n";
    return 1;
  }
  if (sync->parsed()) return actions.sync();
  if (tui->parsed()) return actions.tui();
  if (analyze->parsed()) return actions.analyze ? actions.analyze(analyzeOptions) : 1;
  if (help->parsed()) {
    std::vector<std::string> rest = help->remaining();
    CLI::App* target = &app;
    for (CLI::App* sub : app.get_subcommands({}))
      if (!rest.empty() && sub->get_name() == rest.front()) target = sub;
    out << target->help();
    return 0;
  }
  out << app.help();
  return 0;
}

}  // namespace pacedeck::cmd
