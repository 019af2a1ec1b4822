#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "internal/config/config.h"

namespace pacedeck::cmd {

// How `pacedeck init` talks to the user: whether standard input is a terminal, and one line
// read after a prompt, echoed or not (nothing at the end of input).
struct InitPrompts {
  bool terminal = false;
  std::function<std::optional<std::string>(const std::string& prompt)> line;
  std::function<std::optional<std::string>(const std::string& prompt)> hidden;
};
// The terminal on standard input, when it is one.
InitPrompts TerminalPrompts();

// `pacedeck init`: writes a commented config.yaml (config::InitPath) that is not there yet. In
// a terminal it asks for the e-mail and, optionally, the password; without one it writes the
// template and says which keys to fill in.
int RunInit(std::ostream& out, const config::Environment& env, const InitPrompts& prompts);

}  // namespace pacedeck::cmd
