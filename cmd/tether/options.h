#pragma once
// Command-line options of the tether tool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tether::cli {

struct Options {
  bool tokens = false;
  std::string data;
  std::string stats;
  std::string date;
  int64_t days = 1;
  std::string output;
  std::string ticket;  // -ticket: sign in with a browser's service ticket
};

// Either options to run with, or an exit status and the text to print on standard error
// (usage for help with status 0; an error line and the usage with status 2).
struct ParseResult {
  std::optional<Options> options;
  int exit_status = 0;
  std::string message;
};

// Parses the arguments that follow the program name. Options take one or two dashes and their
// value after "=" or as the next argument; parsing stops at the first non-option or after
// "--", and whatever follows is ignored. Names must be given in full.
ParseResult ParseOptions(const std::vector<std::string>& args);

// The usage text: a heading, then the options in alphabetical order with their help texts.
std::string Usage();

}  // namespace tether::cli
