// The JSON API's answers as received, for callers that want every byte the service sent.
#include "tether/client/client.h"

namespace tether::client {

Result<std::optional<std::string>> Client::GetRaw(std::string_view path) const {
  auto req = NewRequest("GET", APIURL(path));
  if (!req) return Fail(Error::API("Failed to create request", 0, "", req.error()));
  req->Set("User-Agent", std::string(kAPIUserAgent));
  auto res = send(Call{std::move(*req)});
  if (!res) return Fail(Error::API("API request failed", 0, "", res.error()));
  if (res->status == 204) return std::nullopt;
  if (res->status >= 400) return Fail(Error::API("API error", res->status, std::move(res->body)));
  // Checked, not changed: what is printed as JSON must be JSON.
  if (auto value = json::Parse(res->body); !value) {
    return Fail(Error::IO("Failed to parse response", value.error()));
  }
  return std::optional<std::string>(std::move(res->body));
}

}  // namespace tether::client
