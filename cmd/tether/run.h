#pragma once
// The tether tool as a function of its arguments and output streams, so tests can run it
// in-process; main only forwards to it.

#include <ostream>
#include <string>
#include <vector>

namespace tether::cli {

// `args` are the arguments after the program name. Returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tether::cli
