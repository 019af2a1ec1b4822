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
// counts for "weight" alone, whose range of `days` days ends at the day.
Status handleDataRequest(const client::Client& c, const std::string& dataType,
                         const std::string& dateStr, int64_t days, const std::string& outputFile,
                         std::ostream& out);

// `days` of daily statistics of kind `statsType` ("steps", "stress", "hydration",
// "intensity", "sleep", "hrv") ending at the day, passed on unchecked.
Status handleStatsRequest(const client::Client& c, const std::string& statsType,
                          const std::string& dateStr, int64_t days, const std::string& outputFile,
                          std::ostream& out);

// The same requests, with the service's answers written exactly as received: one JSON document
// for a data request (null for an answer without content), the statistics pages as one JSON
// array, oldest page first.
Status handleRawDataRequest(const client::Client& c, const std::string& dataType,
                            const std::string& dateStr, int64_t days, const std::string& outputFile,
                            std::ostream& out);
Status handleRawStatsRequest(const client::Client& c, const std::string& statsType,
                             const std::string& dateStr, int64_t days,
                             const std::string& outputFile, std::ostream& out);

// Whether the requests of data kind `dataType` name the user in their path (by the display
// name, which an older session lacks).
bool namesUser(const std::string& dataType);

}  // namespace tether::cli
