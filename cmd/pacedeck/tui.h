#pragma once

namespace pacedeck::cmd {

// `pacedeck tui`: the full-screen interface; returns the exit status.
int runTUI();

}  // namespace pacedeck::cmd
