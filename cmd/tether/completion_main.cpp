// Writes tether's shell completion scripts and manual page; the build runs it to make the
// installed files.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/tether/options.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string err;
  int status =
      completion::Generate(tether::cli::CompletionTree(), args, err, tether::cli::ManInfo());
  std::cerr << err;
  return status;
}
