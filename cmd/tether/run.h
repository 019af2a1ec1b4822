#pragma once
// The tether tool as a function of its arguments and output streams, so tests can run it
// in-process; main only forwards to it.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tether/client/context.h"
#include "tether/credentials/environment.h"

namespace tether::cli {

// `args` are the arguments after the program name. Returns the exit status. The library's
// context is made from the environment once ".env" is applied to it.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same with the environment and the library's context (its progress sink aside) given.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        credentials::Environment& env, std::shared_ptr<const Context> ctx);

}  // namespace tether::cli
