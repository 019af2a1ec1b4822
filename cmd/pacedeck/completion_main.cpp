// Writes pacedeck's shell completion script; the build runs it to make the installed files.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/pacedeck/app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string err;
  int status = completion::Generate(pacedeck::cmd::CompletionTree(), args, err);
  std::cerr << err;
  return status;
}
