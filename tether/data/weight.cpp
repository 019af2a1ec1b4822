#include "tether/data/weight.h"

namespace tether::data {

Result<std::optional<WeightData>> WeightData::Get(const types::Time&, const client::Client&) const {
  return std::nullopt;
}

}  // namespace tether::data
