#pragma once
// Command-line options of the tether tool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/completion/completion.h"

namespace tether::cli {

// The range of -days: one day up to ten years.
inline constexpr int64_t kMinDays = 1;
inline constexpr int64_t kMaxDays = 3650;

struct Options {
  bool tokens = false;
  std::string data;
  std::string stats;
  std::string date;
  int64_t days = 1;
  std::string output;
  bool quiet = false;    // only the result on standard output
  bool raw = false;      // -data and -stats print the service's answers as received
  bool version = false;  // print the version and stop
  std::string ticket;    // -ticket: sign in with a browser's service ticket
};

// Either options to run with, or an exit status and the text to print on standard error
// (usage for help with status 0; an error line and the usage with status 2).
struct ParseResult {
  std::optional<Options> options;
  int exit_status = 0;
  std::string message;
};

// Parses the arguments that follow the program name. Options take one or two dashes and their
// value after "=" or as the next argument; names must be given in full. The tool takes no
// words besides its options, so a word after them (also after "--") is an error. Kinds of
// -data and -stats and the -date are checked here, before anything signs in.
ParseResult ParseOptions(const std::vector<std::string>& args);

// The usage text: a heading, then the options in alphabetical order with their help texts.
std::string Usage();

// The options as the shell completion scripts offer them (the usage's single-dash names, the
// kinds of -data and -stats as their values), plus -help.
completion::Command CompletionTree();
// What tether's manual page says besides its options.
completion::ManInfo ManInfo();

}  // namespace tether::cli
