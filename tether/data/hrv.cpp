#include "tether/data/hrv.h"

namespace tether::data {

Result<std::optional<HRVData>> HRVData::Get(const types::Time&, const client::Client&) const {
  return std::nullopt;
}

}  // namespace tether::data
