#pragma once
// The data and statistics requests of the tool. Each returns the fatal message as its error.

#include <cstdint>
#include <ostream>
#include <string>

#include "tether/errors/errors.h"

namespace tether::client {
class Client;
}

namespace tether::cli {

// One day's wellness data of kind `dataType` ("bodybattery", "sleep", "hrv", "weight"); `days`
// has no effect on it.
Status handleDataRequest(const client::Client& c, const std::string& dataType,
                         const std::string& dateStr, int64_t days, const std::string& outputFile,
                         std::ostream& out);

// `days` of daily statistics of kind `statsType` ("steps", "stress", "hydration",
// "intensity", "sleep", "hrv") ending at the day, passed on unchecked.
Status handleStatsRequest(const client::Client& c, const std::string& statsType,
                          const std::string& dateStr, int64_t days, const std::string& outputFile,
                          std::ostream& out);

}  // namespace tether::cli
