#pragma once

#include <ostream>

#include "internal/config/config.h"
#include "internal/garmin/client.h"
#include "internal/garmin/sync.h"

namespace pacedeck::cmd {

// `pacedeck sync`: fetches the latest 50 activities (with `options.all`, every activity) and
// their missing series and stores each; progress on `out`.
int RunSync(std::ostream& out, const config::Environment& env = config::SystemEnvironment(),
            garmin::LibraryFactory factory = garmin::DefaultLibraryFactory(),
            const garmin::SyncOptions& options = {});

}  // namespace pacedeck::cmd
