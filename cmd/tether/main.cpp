#include <iostream>
#include <string>
#include <vector>

#include "cmd/tether/output.h"
#include "cmd/tether/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tether::cli::FdOutputBuffer stdoutBuffer(1);
  std::ostream out(&stdoutBuffer);
  return tether::cli::Run(args, out, std::cerr);
}
