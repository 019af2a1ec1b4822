#include <iostream>
#include <string>
#include <vector>

#include "cmd/tether/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tether::cli::Run(args, std::cout, std::cerr);
}
