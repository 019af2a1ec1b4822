#pragma once

#include <ostream>

#include "internal/config/config.h"
#include "internal/garmin/client.h"

namespace pacedeck::cmd {

// `pacedeck sync`: fetches the latest 50 activities and stores each; progress on `out`.
int RunSync(std::ostream& out, const config::Environment& env = config::SystemEnvironment(),
            garmin::LibraryFactory factory = garmin::DefaultLibraryFactory());

}  // namespace pacedeck::cmd
