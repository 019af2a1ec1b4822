#include "tether/client/client.h"

namespace tether::client {

Result<std::vector<types::Activity>> Client::GetActivities(int64_t limit, int64_t start) const {
  if (limit <= 0) limit = 10;
  if (start < 0) start = 0;
  auto req = NewRequest("GET", APIURL("/activitylist-service/activities/search/activities?limit=" +
                                      std::to_string(limit) + "&start=" + std::to_string(start)));
  if (!req) return Fail(Error::API("Failed to create activities request", 0, "", req.error()));
  req->Set("User-Agent", std::string(kMobileUserAgent));
  auto res = send(Call{std::move(*req)});
  if (!res) return Fail(Error::API("Failed to get activities", 0, "", res.error()));
  if (res->status != 200) {
    return Fail(Error::API("Activities request failed", res->status, std::move(res->body)));
  }
  auto value = json::ParseFirst(res->body);
  if (!value)
    return Fail(DecodeFailure("Failed to parse activities", res->status, res->body, value.error()));
  // All or nothing: one bad entry fails the list.
  std::vector<types::Activity> list;
  if (auto st = types::Decode(*value, list); !st) {
    return Fail(Error::IO("Failed to parse activities", st.error()));
  }
  return list;
}

}  // namespace tether::client
