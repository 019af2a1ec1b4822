#include <iostream>

#include "cmd/pacedeck/tui.h"

namespace pacedeck::cmd {

int runTUI() {
  std::cout << "The terminal interface is not available in this build yet.\n";
  return 1;
}

}  // namespace pacedeck::cmd
