/*
 * Makes the GET request and prepares its answer for decoding: null becomes no value, anything else
 * but an object an error, and the object has its numbers normalized before its names are
 * converted, so both copies agree. fetchConverted hands on just the converted copy, and
 * answerError puts kind and day in front of a decoding failure.
 */
#include "tether/data/fetch.h"

#include <fmt/format.h>

#include "tether/client/client.h"
#include "tether/data/answer.h"
#include "tether/utils/camel_to_snake.h"

namespace tether::data {

Result<std::optional<Fetched>> fetchAnswer(const client::Client& c, const std::string& path) {
  auto answer = c.ConnectAPI(path, "GET");
  if (!answer) return Fail(answer.error());
  if (answer->is_null()) return std::nullopt;
  if (!answer->is_object()) return Fail(Error::IO("Invalid response format"));
  // Numbers arrive as doubles; written and read back, whole ones fit the integer fields.
  auto sent = Normalize(*answer);
  if (!sent) return Fail(sent.error());
  auto converted = utils::CamelToSnakeDict(*sent);
  // The conversion above has to read `sent` before this move empties it.
  return std::optional<Fetched>(Fetched{std::move(*sent), std::move(converted)});
}

Result<std::optional<json::Value>> fetchConverted(const client::Client& c,
                                                  const std::string& path) {
  auto got = fetchAnswer(c, path);
  if (!got) return Fail(got.error());
  if (!*got) return std::nullopt;
  return std::optional<json::Value>(std::move((*got)->converted));
}

Error answerError(std::string_view kind, std::string_view date, const Error& why) {
  return Error::Wrap(fmt::format("{} of {}: ", kind, date), why);
}

}  // namespace tether::data
