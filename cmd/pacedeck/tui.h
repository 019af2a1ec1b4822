#pragma once

#include <memory>
#include <ostream>

#include "internal/config/config.h"
#include "tether/client/context.h"

namespace pacedeck::cmd {

// `pacedeck tui`: the full-screen interface; returns the exit status. Start-up failures are
// reported on `out` before the terminal is touched.
// The library and the AI service are reached through `ctx`.
int runTUI(std::ostream& out, const config::Environment& env,
           std::shared_ptr<const tether::Context> ctx);

}  // namespace pacedeck::cmd
