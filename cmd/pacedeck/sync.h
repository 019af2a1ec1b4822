#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "cmd/pacedeck/health.h"
#include "internal/config/config.h"
#include "internal/garmin/client.h"
#include "internal/garmin/sync.h"

namespace pacedeck::cmd {

// `pacedeck sync`: fetches the latest 50 activities (with `options.all`, every activity) and
// their missing series and stores each, then, when asked, brings the health data up to date
// (the user's days by `clock`); progress on `out`. The library goes through `ctx`, its
// sign-in progress sent to `out` too.
int RunSync(std::ostream& out, const config::Environment& env,
            std::shared_ptr<const tether::Context> ctx, const garmin::SyncOptions& options = {},
            const Clock& clock = SystemClock());

// `pacedeck login`: signs in with config.yaml (a second factor by prompt) or with a browser's
// ticket, saves the session in the storage directory and says who is signed in and where.
int RunLogin(std::ostream& out, const std::string& ticket, const config::Environment& env,
             std::shared_ptr<const tether::Context> ctx);

}  // namespace pacedeck::cmd
