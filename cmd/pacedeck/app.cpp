#include "cmd/pacedeck/app.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "buildinfo/buildinfo.h"
#include "cmd/pacedeck/sync.h"
#include "cmd/pacedeck/tui.h"

namespace pacedeck::cmd {

Actions DefaultActions() {
  return Actions{[](const config::Environment& env, bool all) {
                   return RunSync(std::cout, env, garmin::DefaultLibraryFactory(),
                                  garmin::SyncOptions{.all = all});
                 },
                 [](const config::Environment& env) { return runTUI(std::cout, env); },
                 [](const config::Environment& env, const AnalyzeOptions& o) {
                   return RunAnalyze(o, std::cout, std::cerr, env);
                 },
                 [](const config::Environment& env, const std::string& ticket) {
                   return RunLogin(std::cout, ticket, env);
                 }};
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Actions& actions, const config::Environment& env) {
  CLI::App app("Terminal-based fitness companion with AI analysis", "pacedeck");
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", buildinfo::VersionLine("pacedeck"),
                       "Print the version and exit");
  std::string configFile;
  app.add_option("--config", configFile,
                 "Read the settings from this file instead of searching for config.yaml")
      ->type_name("PATH");
  CLI::App* tui = app.add_subcommand("tui", "Start the terminal user interface");
  CLI::App* sync = app.add_subcommand("sync", "Sync activities from Garmin Connect");
  CLI::App* analyze =
      app.add_subcommand("analyze",
                         "Print the AI analysis of a stored activity (asks once, then "
                         "keeps it)");
  AnalyzeOptions analyzeOptions;
  analyze->add_option("activity", analyzeOptions.Target, "An activity ID, or \"latest\"")
      ->capture_default_str();
  analyze->add_flag("--refresh", analyzeOptions.Refresh, "Ask again even when one is stored");
  CLI::App* login =
      app.add_subcommand("login", "Sign in once (second factor by prompt) and save the session");
  std::string ticket;
  login->add_option(
      "--ticket", ticket,
      "Sign in with a service ticket from a browser: ST-... or the address holding it");
  CLI::App* help = app.add_subcommand("help", "Help about any command");
  // Options of the root (--config) are also taken after a subcommand's name.
  for (CLI::App* sub : {tui, sync, analyze, login, help}) sub->fallthrough();
  std::vector<std::string> topic;
  help->add_option("command", topic, "The command to explain");
  bool all = false;
  sync->add_flag("--all", all, "Sync the whole history, not only the 50 newest activities");

  // CLI11 wants argv order reversed in a vector.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::Success& e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    app.exit(e, err, err);
    out << "Error: " << e.what() << "\n";
    return 1;
  }
  config::Environment chosen = env;
  if (!configFile.empty()) chosen.ConfigFile = configFile;
  if (sync->parsed()) return actions.sync(chosen, all);
  if (tui->parsed()) return actions.tui(chosen);
  if (analyze->parsed()) return actions.analyze ? actions.analyze(chosen, analyzeOptions) : 1;
  if (login->parsed()) return actions.login ? actions.login(chosen, ticket) : 1;
  if (help->parsed()) {
    CLI::App* target = &app;
    if (!topic.empty()) {
      target = nullptr;
      for (CLI::App* sub : app.get_subcommands({}))
        if (topic.size() == 1 && sub->get_name() == topic.front()) target = sub;
      if (target == nullptr) {
        std::string words;
        for (const auto& w : topic) words += (words.empty() ? "" : " ") + w;
        err << "Unknown help topic: " << words << "\nRun with --help for more information.\n";
        out << "Error: unknown help topic \"" << words << "\"\n";
        return 1;
      }
    }
    // help() itself would describe the "help" command, the one that was parsed.
    const std::string name = target == &app ? "pacedeck" : "pacedeck " + target->get_name();
    out << target->get_formatter()->make_help(target, name, CLI::AppFormatMode::Normal);
    return 0;
  }
  out << app.help();
  return 0;
}

}  // namespace pacedeck::cmd
