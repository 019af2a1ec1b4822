#pragma once
// `pacedeck health`: the stored health figures of the last days as a table or as JSON, and
// the health part of `pacedeck sync`.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "internal/config/config.h"
#include "internal/garmin/client.h"
#include "internal/garmin/logger.h"
#include "internal/storage/health_store.h"
#include "tether/client/context.h"
#include "tether/types/time.h"

namespace pacedeck::cmd {

// The user's clock: the time now in the user's zone.
using Clock = std::function<tether::types::Time()>;
Clock SystemClock();

struct HealthOptions {
  int64_t days = 28;
  bool json = false;
  bool sync = false;  // fetch first (nothing is fetched otherwise)
};

// Brings the health store in `storagePath` up to date through `client`; what fails is told
// to `log` as a warning and tried again next time. False when the store cannot be opened.
bool SyncHealthStore(garmin::GarminClient& client, const std::string& storagePath, int64_t days,
                     const tether::types::Time& now, garmin::Logger& log);

// The table of `days` days ending today, or one JSON object a line, from `store`.
void PrintHealth(std::ostream& out, const storage::HealthStore& store, int64_t today,
                 const HealthOptions& options);

int RunHealth(std::ostream& out, const HealthOptions& options,
              const config::Environment& env = config::SystemEnvironment(),
              std::shared_ptr<const tether::Context> ctx = nullptr, Clock clock = SystemClock());

}  // namespace pacedeck::cmd
