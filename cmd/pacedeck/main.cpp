#include <iostream>
#include <string>
#include <vector>

#include "cmd/pacedeck/app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return pacedeck::cmd::Run(args, std::cout, std::cerr);
}
