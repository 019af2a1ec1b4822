#pragma once
// The stand-alone substitute service program: options, start-up lines, serving until SIGINT,
// SIGTERM or SIGHUP.

#include <ostream>

namespace fake_connect::demo {

// Returns the exit status: 0 after a clean stop, 1 when the service cannot start, 2 for bad
// options.
int RunServer(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace fake_connect::demo
