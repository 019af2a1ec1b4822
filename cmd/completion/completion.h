#pragma once
// Shell completion scripts and the manual page rendered from a program's own command
// definitions, so that neither can drift from what the parser accepts.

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

// What a manual page says besides the options: `version` for its footer ("pacedeck 0.1.0"),
// `description` paragraphs, and the other pages it points to ("tether(1)").
struct ManInfo {
  std::string version;
  std::vector<std::string> description;
  std::vector<std::string> seeAlso;
};
// A man(7) page in section 1: name and summary (`root.help`), synopsis, description, the
// options, and each subcommand with its own options.
std::string ManPage(const Command& root, const ManInfo& info);

// Writes the script for `shell` ("bash" or "zsh"), or the manual page ("man"), to the file
// `path`; the argument list of the small generator programs. Returns the process's exit status,
// with the reason on `err`.
int Generate(const Command& root, const std::vector<std::string>& args, std::string& err,
             const ManInfo& man = {});

}  // namespace completion
