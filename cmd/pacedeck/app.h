#pragma once
// The pacedeck command tree: `pacedeck`, `pacedeck sync`, `pacedeck tui`.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace pacedeck::cmd {

// The actions behind the subcommands; each returns the process's exit status.
struct Actions {
  std::function<int()> sync;
  std::function<int()> tui;
  std::function<int(const std::string& ticket)> login = nullptr;
};
Actions DefaultActions();

// Parses `args` (without the program name) and runs the chosen action. The program's own
// output goes to `out`; the parser's errors go to `err`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Actions& actions = DefaultActions());

}  // namespace pacedeck::cmd
