// Writes pacedeck's shell completion scripts and manual page; the build runs it to make the
// installed files.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/pacedeck/app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string err;
  int status =
      completion::Generate(pacedeck::cmd::CompletionTree(), args, err, pacedeck::cmd::ManInfo());
  std::cerr << err;
  return status;
}
