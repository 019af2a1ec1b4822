#pragma once
// Shell completion scripts rendered from a program's own command definitions, so that the
// scripts cannot drift from what the parser accepts.

#include <string>
#include <vector>

namespace completion {

struct Option {
  std::vector<std::string> names;  // as typed, dashes included: "-data", "--all", "-h"
  std::string help;
  bool takes_value = false;
  bool file_value = false;           // the value is a path: the shell offers files
  std::vector<std::string> choices;  // the value is one of these words
};

struct Command {
  std::string name;
  std::string help;
  std::vector<Option> options;  // also those a subcommand inherits from its parent
  std::vector<Command> subcommands;
};

// `root.name` is the program's name. The bash script registers itself with `complete`; the
// zsh one is an autoloadable `_<name>` function file for a directory in $fpath.
std::string BashScript(const Command& root);
std::string ZshScript(const Command& root);

// Writes the script for `shell` ("bash" or "zsh") to the file `path`; the argument list of
// the small generator programs. Returns the process's exit status, with the reason on `err`.
int Generate(const Command& root, const std::vector<std::string>& args, std::string& err);

}  // namespace completion
