#include "tether/data/fetch.h"

#include "tether/client/client.h"
#include "tether/data/answer.h"
#include "tether/utils/camel_to_snake.h"

namespace tether::data {

Result<std::optional<json::Value>> fetchConverted(const client::Client& c,
                                                  const std::string& path) {
  auto answer = c.ConnectAPI(path, "GET");
  if (!answer) return Fail(answer.error());
  if (answer->is_null()) return std::nullopt;
  if (!answer->is_object()) return Fail(Error::IO("Invalid response format"));
  // Numbers arrive as doubles; written and read back, whole ones fit the integer fields.
  auto converted = Normalize(utils::CamelToSnakeDict(*answer));
  if (!converted) return Fail(converted.error());
  return std::optional<json::Value>(std::move(*converted));
}

}  // namespace tether::data
