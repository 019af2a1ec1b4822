#pragma once

#include <ostream>

#include "internal/config/config.h"

namespace pacedeck::cmd {

// `pacedeck tui`: the full-screen interface; returns the exit status. Start-up failures are
// reported on `out` before the terminal is touched.
int runTUI();
int runTUI(std::ostream& out, const config::Environment& env);

}  // namespace pacedeck::cmd
