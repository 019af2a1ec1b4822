#include "tether/client/client.h"

namespace tether::client {

Result<std::string> Client::activityListBody(int64_t limit, int64_t start) const {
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
  return std::move(res->body);
}

Result<std::vector<types::Activity>> Client::GetActivities(int64_t limit, int64_t start) const {
  auto body = activityListBody(limit, start);
  if (!body) return Fail(body.error());
  auto value = json::ParseFirst(*body);
  if (!value) return Fail(DecodeFailure("Failed to parse activities", 200, *body, value.error()));
  // All or nothing: one bad entry fails the list.
  std::vector<types::Activity> list;
  if (auto st = types::Decode(*value, list); !st) {
    return Fail(Error::IO("Failed to parse activities", st.error()));
  }
  return list;
}

Result<ActivityListing> Client::ListActivities(int64_t limit, int64_t start) const {
  auto body = activityListBody(limit, start);
  if (!body) return Fail(body.error());
  auto entries = json::ArrayElements(*body);
  if (!entries)
    return Fail(DecodeFailure("Failed to parse activities", 200, *body, entries.error()));
  ActivityListing out;
  out.listed = entries->size();
  out.activities.reserve(entries->size());
  for (size_t i = 0; i < entries->size(); ++i) {
    auto value = json::Parse((*entries)[i]);
    types::Activity a;
    Status st = value ? types::Decode(*value, a) : Status(Fail(value.error()));
    if (!st) {
      out.unreadable.push_back({i, st.error()});
      continue;
    }
    out.activities.push_back(std::move(a));
  }
  return out;
}

}  // namespace tether::client
