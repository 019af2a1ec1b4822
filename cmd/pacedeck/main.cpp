#include <iostream>
#include <string>
#include <vector>

#include "cmd/pacedeck/app.h"
#include "tether/utils/fd_output.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Standard output through a buffer that keeps the reason of a failed write.
  tether::fileio::FdOutputBuffer stdoutBuffer(1);
  std::streambuf* const given = std::cout.rdbuf(&stdoutBuffer);
  const int status = pacedeck::cmd::Run(args, std::cout, std::cerr);
  std::cout.rdbuf(given);
  return status;
}
