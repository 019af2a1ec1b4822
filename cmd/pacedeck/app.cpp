#include "cmd/pacedeck/app.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "cmd/pacedeck/sync.h"
#include "cmd/pacedeck/tui.h"

namespace pacedeck::cmd {

Actions DefaultActions() {
  return Actions{[] { return RunSync(std::cout); }, [] { return runTUI(); },
                 [](const std::string& ticket) { return RunLogin(std::cout, ticket); }};
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Actions& actions) {
  CLI::App app("Terminal-based fitness companion with AI analysis", "pacedeck");
  app.require_subcommand(0, 1);
  CLI::App* tui = app.add_subcommand("tui", "Start the terminal user interface");
  CLI::App* sync = app.add_subcommand("sync", "Sync activities from Garmin Connect");
  CLI::App* login = app.add_subcommand(
      "login", "Sign in once (second factor by prompt) and save the session");
  std::string ticket;
  login->add_option("--ticket", ticket,
                    "Sign in with a service ticket from a browser: ST-... or the address holding it");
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
  if (login->parsed()) return actions.login ? actions.login(ticket) : 1;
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
