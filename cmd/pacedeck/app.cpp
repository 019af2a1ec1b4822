/*
 * Declares pacedeck's subcommands and options in one CLI11 tree, parses a command line with it and
 * calls the action of the subcommand that was parsed. Run passes its arguments to runCommand,
 * which fills a CommandLine, applies --config to a copy of the environment and returns the
 * action's status, or prints help itself. The work comes in as an Actions value, so a caller can
 * put its own functions in place of those from DefaultActions. CompletionTree builds the same
 * CommandLine without parsing and converts it for the shell scripts and the manual page.
 */
#include "cmd/pacedeck/app.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "buildinfo/buildinfo.h"
#include "cmd/pacedeck/health.h"
#include "cmd/pacedeck/init.h"
#include "cmd/pacedeck/sync.h"
#include "cmd/pacedeck/tui.h"
#include "internal/analysis/transport.h"
#include "internal/garmin/health_sync.h"
#include "tether/client/context.h"
#include "tether/utils/fd_output.h"

namespace pacedeck::cmd {

// Each lambda that needs the context holds its own copy of the shared_ptr, so the context lives as
// long as the last copy of these actions. They write to std::cout and std::cerr, not to the
// streams given to Run, so Run's check of its output stream covers them when the caller passes
// std::cout.
Actions DefaultActions() {
  // The program's one context of the library, made from its environment.
  auto ctx = std::make_shared<const tether::Context>(
      tether::Context::FromEnvironment(tether::utils::SystemEnvironment()));
  // The first four actions are filled by position, in the order Actions declares them: sync, tui,
  // analyze, login. Reordering those fields means reordering these lambdas; the later ones are set
  // by name below.
  Actions actions{[ctx](const config::Environment& env, const garmin::SyncOptions& o) {
                    return RunSync(std::cout, env, ctx, o);
                  },
                  [ctx](const config::Environment& env) { return runTUI(std::cout, env, ctx); },
                  [ctx](const config::Environment& env, const AnalyzeOptions& o) {
                    // The transport is made inside the lambda, so it is built for each analysis
                    // that runs and not for other commands.
                    return RunAnalyze(o, std::cout, std::cerr, env,
                                      analysis::NewCurlStreamTransport(*ctx));
                  },
                  [ctx](const config::Environment& env, const std::string& ticket) {
                    return RunLogin(std::cout, ticket, env, ctx);
                  }};
  actions.init = [](const config::Environment& env) {
    return RunInit(std::cout, env, TerminalPrompts());
  };
  actions.health = [ctx](const config::Environment& env, const HealthOptions& o) {
    return RunHealth(std::cout, o, env, ctx);
  };
  // Trends and records capture no context: they are given only the settings, the options and the
  // streams.
  actions.trends = [](const config::Environment& env, const TrendsOptions& o) {
    return RunTrends(o, std::cout, std::cerr, env);
  };
  actions.records = [](const config::Environment& env, const RecordsOptions& o) {
    return RunRecords(o, std::cout, std::cerr, env);
  };
  actions.exportFiles = [ctx](const config::Environment& env, const ExportOptions& o) {
    return RunExport(o, std::cout, std::cerr, env, ctx);
  };
  return actions;
}

namespace {

// The command tree and the values it parses into; Run parses with it and CompletionTree walks
// it, so the completion scripts offer exactly what the parser takes.
struct CommandLine {
  // CLI11 keeps references to the fields below and writes the parsed values into them, so this
  // object has to stay in place, and alive, from its construction until the action has returned.
  CLI::App app{"Terminal-based fitness companion with AI analysis", "pacedeck"};
  std::string configFile;
  AnalyzeOptions analyzeOptions;
  std::string ticket;
  std::vector<std::string> topic;
  bool all = false;
  // 0 stands for "not given": the range check on --health-days refuses a typed 0, so the two
  // cannot be confused.
  int64_t healthDays = 0;
  bool healthSync = false;
  HealthOptions healthOptions;
  TrendsOptions trendsOptions;
  RecordsOptions recordsOptions;
  ExportOptions exportOptions;
  // These subcommands are owned by `app`. After a parse, parsed() on each of them tells which
  // command was chosen.
  CLI::App* tui = nullptr;
  CLI::App* health = nullptr;
  CLI::App* sync = nullptr;
  CLI::App* analyze = nullptr;
  CLI::App* login = nullptr;
  CLI::App* init = nullptr;
  CLI::App* exportCmd = nullptr;
  CLI::App* help = nullptr;
  CLI::App* trends = nullptr;
  CLI::App* records = nullptr;

  CommandLine() {
    // No subcommand is allowed, and then the root help is printed; more than one is refused, so at
    // most one of the parsed() tests in runCommand can hold.
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", buildinfo::VersionLine("pacedeck"),
                         "Print the version and exit");
    app.add_option("--config", configFile,
                   "Read the settings from this file instead of searching for config.yaml")
        ->type_name(kPathType);
    tui = app.add_subcommand("tui", "Start the terminal user interface");
    sync = app.add_subcommand("sync", "Sync activities from Garmin Connect");
    analyze = app.add_subcommand("analyze",
                                 "Print the AI analysis of a stored activity (asks once, then "
                                 "keeps it)");
    // capture_default_str copies the field's present value into the help text. The default itself
    // comes from the field's initializer in AnalyzeOptions, so changing it there changes the help
    // as well.
    analyze->add_option("activity", analyzeOptions.Target, "An activity ID, or \"latest\"")
        ->capture_default_str();
    analyze->add_flag("--refresh", analyzeOptions.Refresh, "Ask again even when one is stored");
    login =
        app.add_subcommand("login", "Sign in once (second factor by prompt) and save the session");
    login->add_option(
        "--ticket", ticket,
        "Sign in with a service ticket from a browser: ST-... or the address holding it");
    init = app.add_subcommand(
        "init", "Write a commented config.yaml to start from (asks for the e-mail in a terminal)");
    health = app.add_subcommand("health",
                                "Print the stored health figures of the last days (resting heart "
                                "rate, HRV, sleep, stress, body battery, steps, weight)");
    // Both ends of the range are included, and a value outside it ends the parse before any action
    // runs.
    health->add_option("--days", healthOptions.days, "Days back from today")
        ->check(CLI::Range(int64_t{1}, garmin::kHealthMaxDays))
        ->capture_default_str();
    health->add_flag("--json", healthOptions.json, "One JSON object a day, units in the keys");
    health->add_flag("--sync", healthOptions.sync, "Fetch what is due first");
    trends = app.add_subcommand(
        "trends", "Print the training volume per week, month or year of the stored activities");
    // IsMember compares exactly, so "week" passes while "Week" is a parse error, and the action
    // sees one of the three listed words when the option is given.
    trends->add_option("--period", trendsOptions.Period, "week, month or year")
        ->check(CLI::IsMember({"week", "month", "year"}))
        ->capture_default_str();
    trends->add_option("--measure", trendsOptions.Measure, "distance, time, elevation or count")
        ->check(CLI::IsMember({"distance", "time", "elevation", "count"}))
        ->capture_default_str();
    trends->add_option("--sport", trendsOptions.Sport,
                       "One sport, by its name (\"Running\") or key (\"running\")");
    trends->add_flag("--json", trendsOptions.JSON, "JSON, the units in the keys");
    records = app.add_subcommand("records", "Print the personal bests of each sport");
    records->add_option("--sport", recordsOptions.Sport, "One sport, by its name or key");
    records->add_flag("--json", recordsOptions.JSON, "JSON, the units in the keys");
    exportCmd = app.add_subcommand(
        "export", "Save activities' files: the original upload (fit), or GPX or TCX");
    exportCmd->add_option("activity", exportOptions.Target, "An activity ID, or \"latest\"");
    exportCmd->add_flag("--all", exportOptions.All,
                        "Every stored activity not exported before (goes on where a stopped run "
                        "ended)");
    exportCmd->add_option("--format", exportOptions.Format, "fit (the original), gpx or tcx")
        ->check(CLI::IsMember({"fit", "gpx", "tcx"}))
        ->capture_default_str();
    exportCmd
        ->add_option("--out", exportOptions.OutDir,
                     "The folder to save into (default: <storage path>/exports)")
        ->type_name(kPathType);
    // Each subcommand must also be in the list below. Without fallthrough, `pacedeck sync --config
    // x.yaml` would be refused, and CompletionTree would not offer the root's options after that
    // subcommand.
    help = app.add_subcommand("help", "Help about any command");
    // Options of the root (--config) are also taken after a subcommand's name.
    for (CLI::App* sub :
         {tui, sync, analyze, login, init, trends, records, exportCmd, health, help})
      sub->fallthrough();
    help->add_option("command", topic, "The command to explain");
    sync->add_flag("--all", all, "Sync the whole history, not only the 50 newest activities");
    sync->add_flag("--health", healthSync, "Also bring the health data up to date");
    // A number here is passed on separately from --health; neither option sets the other.
    sync->add_option("--health-days", healthDays,
                     "Fill the health data this many days back (up to ten years)")
        ->check(CLI::Range(int64_t{1}, garmin::kHealthMaxDays));
  }

  // The type name that marks an option's value as a file path.
  static constexpr const char* kPathType = "PATH";
};

// Converts the dashed options of one command for the completion generators. For trends, --period
// becomes an option that takes a value, while --json, a flag expecting no items, becomes one that
// does not.
std::vector<completion::Option> completionOptions(const CLI::App& app) {
  std::vector<completion::Option> out;
  for (const CLI::Option* opt : app.get_options()) {
    // Positionals, such as the activity of analyze, have no dashed name to offer and are left out.
    if (!opt->nonpositional()) continue;
    // The type name is compared as a whole, and CLI11 appends a validator's description to it. A
    // path option that is given a check() would therefore no longer count as a file value.
    completion::Option o{.names = {},
                         .help = opt->get_description(),
                         .takes_value = opt->get_items_expected_max() > 0,
                         .file_value = opt->get_type_name() == CommandLine::kPathType,
                         .choices = {}};
    // CLI11 stores the names without their dashes, so they are put back here: "h" becomes "-h" and
    // "help" becomes "--help".
    for (const auto& n : opt->get_snames()) o.names.push_back("-" + n);
    for (const auto& n : opt->get_lnames()) o.names.push_back("--" + n);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

// Only the definitions are read, so the values in this CommandLine keep their defaults and nothing
// is parsed or run.
completion::Command CompletionTree() {
  CommandLine cl;
  completion::Command root{.name = cl.app.get_name(),
                           .help = cl.app.get_description(),
                           .options = completionOptions(cl.app),
                           .subcommands = {}};
  // The empty filter asks for every declared subcommand; get_subcommands() without an argument
  // would give only the parsed ones, and here there are none.
  for (const CLI::App* sub : cl.app.get_subcommands({})) {
    completion::Command c{.name = sub->get_name(),
                          .help = sub->get_description(),
                          .options = completionOptions(*sub),
                          .subcommands = {}};
    // A subcommand that falls through also takes the root's options, so they are added to its own.
    // One shared name is enough to leave a root option out: sync has its own --help, so it gains
    // --config and --version but no second --help.
    if (sub->get_fallthrough()) {
      for (const auto& inherited : root.options) {
        bool shadowed = false;
        for (const auto& own : c.options)
          for (const auto& n : own.names)
            for (const auto& m : inherited.names) shadowed = shadowed || n == m;
        if (!shadowed) c.options.push_back(inherited);
      }
    }
    root.subcommands.push_back(std::move(c));
  }
  return root;
}

// The options in the manual page come from the command tree, but this prose is written by hand.
// The number 50, the search order of the settings and the keys have to be changed here when the
// behaviour changes.
completion::ManInfo ManInfo() {
  return {
      .version = "pacedeck " + std::string(buildinfo::Version()),
      .description =
          {"pacedeck keeps the activities of one Garmin Connect account on disk, syncs the 50 "
           "newest or the whole history, and shows them in a full-screen terminal interface "
           "with charts of heart rate and elevation and an AI analysis of one activity.",
           "The settings come from config.yaml: the file named by --config, else the first of "
           "./config.yaml, ~/.pacedeck/config.yaml and ./.pacedeck/config.yaml.",
           "In the interface (pacedeck tui): s syncs the 50 newest activities, S the whole "
           "history; enter opens one, a asks for its analysis; esc closes the help, clears the "
           "filter or goes back, and never quits; ? lists every key; q and ctrl+c quit."},
      .seeAlso = {"tether(1)"},
  };
}

namespace {

// Returns the action's status, 0 for help and version, and 1 for a parse error, an unknown help
// topic or an optional action that is not set.
int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const Actions& actions, const config::Environment& env) {
  CommandLine cl;
  CLI::App& app = cl.app;
  std::string& configFile = cl.configFile;
  AnalyzeOptions& analyzeOptions = cl.analyzeOptions;
  std::string& ticket = cl.ticket;
  std::vector<std::string>& topic = cl.topic;
  bool& all = cl.all;
  CLI::App* tui = cl.tui;
  CLI::App* sync = cl.sync;
  CLI::App* analyze = cl.analyze;
  CLI::App* login = cl.login;
  CLI::App* init = cl.init;
  CLI::App* exportCmd = cl.exportCmd;
  CLI::App* help = cl.help;

  // CLI11 wants argv order reversed in a vector.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::Success& e) {
    // Requests for help or the version also arrive as exceptions. CLI::Success derives from
    // CLI::ParseError, so this handler has to stand before the next one, or --help would end with
    // status 1.
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    // The parser's full message goes to `err`. The exit code that CLI11 returns is dropped,
    // because each usage error gives status 1.
    app.exit(e, err, err);
    out << "Error: " << e.what() << "\n";
    return 1;
  }
  // The caller's environment is const and stays as it was. A ConfigFile already set in it is kept
  // unless --config names another.
  config::Environment chosen = env;
  if (!configFile.empty()) chosen.ConfigFile = configFile;
  if (sync->parsed())
    return actions.sync(
        chosen,
        garmin::SyncOptions{.all = all, .health = cl.healthSync, .healthDays = cl.healthDays});
  // An optional action left null gives status 1. The sync and tui actions are called without that
  // test, so a caller who lets those commands run must set both.
  if (cl.health->parsed()) return actions.health ? actions.health(chosen, cl.healthOptions) : 1;
  if (tui->parsed()) return actions.tui(chosen);
  if (analyze->parsed()) return actions.analyze ? actions.analyze(chosen, analyzeOptions) : 1;
  if (login->parsed()) return actions.login ? actions.login(chosen, ticket) : 1;
  if (init->parsed()) return actions.init ? actions.init(chosen) : 1;
  if (cl.trends->parsed()) return actions.trends ? actions.trends(chosen, cl.trendsOptions) : 1;
  if (cl.records->parsed()) {
    return actions.records ? actions.records(chosen, cl.recordsOptions) : 1;
  }
  if (exportCmd->parsed())
    return actions.exportFiles ? actions.exportFiles(chosen, cl.exportOptions) : 1;
  if (help->parsed()) {
    // With no topic the target is the root. Otherwise exactly one word must match a subcommand's
    // name: `help sync` finds it, while `help sync all` matches nothing and is reported as the
    // topic "sync all".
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

}  // namespace

// Wraps runCommand so that each of its return paths, help and errors included, passes the same
// check of the output stream.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Actions& actions, const config::Environment& env) {
  const int status = runCommand(args, out, err, actions, env);
  // A result that never reached its reader is a failure, whatever came before it.
  if (const std::string why = tether::fileio::outputFailure(out); !why.empty()) {
    err << "pacedeck: failed to write output: " << why << "\n";
    err.flush();
    // An earlier failure keeps its own status: 3 stays 3, and only 0 becomes 1.
    return status != 0 ? status : 1;
  }
  return status;
}

}  // namespace pacedeck::cmd
