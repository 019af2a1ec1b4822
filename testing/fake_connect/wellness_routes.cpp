#include "testing/fake_connect/wellness_routes.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "testing/fake_connect/sample_data.h"
#include "testing/fake_connect/wellness_samples.h"
#include "tether/types/time.h"

namespace fake_connect {
namespace {

bool isDate(const std::string& s) { return tether::types::ParseDate(s).has_value(); }

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    out.emplace_back(s.substr(start, pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

Handler guarded(const Authorizer& authorizer, Handler inner) {
  return [authorizer, inner = std::move(inner)](const RecordedRequest& req) {
    if (authorizer) {
      if (auto refusal = authorizer(req)) return *refusal;
    }
    return inner(req);
  };
}

constexpr std::string_view kStress = "/wellness-service/wellness/dailyStress/";
constexpr std::string_view kSleep = "/wellness-service/wellness/dailySleepData/";
constexpr std::string_view kStats = "/usersummary-service/stats/";
constexpr std::string_view kHRV = "/hrv-service/hrv/";
constexpr std::string_view kWeight = "/weight-service/weight/dateRange";

}  // namespace

void AddWellnessRoutes(Routes& routes, std::string authorization) {
  Authorizer check;
  if (!authorization.empty()) {
    check = [authorization](const RecordedRequest& req) -> std::optional<Answer> {
      if (req.Header("Authorization") == authorization) return std::nullopt;
      return Answer::JSON(R"({"message":"Unauthorized"})", 401);
    };
  }
  AddWellnessRoutes(routes, std::move(check));
}

void AddWellnessRoutes(Routes& routes, Authorizer authorization) {
  AddWellnessRoutes(
      routes, WellnessOptions{
                  .authorize = std::move(authorization), .displayName = nullptr, .firstDay = {}});
}

void AddWellnessRoutes(Routes& routes, WellnessOptions options) {
  const Authorizer& authorization = options.authorize;
  routes.HandlePrefix("GET", std::string(kStress),
                      guarded(authorization, [](const RecordedRequest& req) {
                        std::string date = req.path.substr(kStress.size());
                        if (!isDate(date)) return Answer::JSON(R"({"message":"Bad date"})", 400);
                        auto day = SampleDailyStress(date);
                        if (!day) return Answer::Status(204);
                        return Answer::JSON(tether::json::Marshal(*day));
                      }));
  routes.HandlePrefix("GET", std::string(kSleep),
                      guarded(authorization, [names =
                                                  options.displayName](const RecordedRequest& req) {
                        // The user name must arrive as one encoded path segment.
                        std::string user = req.target.substr(0, req.target.find('?'));
                        user = user.substr(std::min(user.size(), kSleep.size()));
                        std::string date = req.Query("date");
                        if (user.empty() || user.find('/') != std::string::npos || !isDate(date) ||
                            req.Query("nonSleepBufferMinutes") != "60") {
                          return Answer::JSON(R"({"message":"Bad request"})", 400);
                        }
                        if (names && FormDecode(user) != names()) {
                          return Answer::JSON(R"({"message":"Forbidden"})", 403);
                        }
                        return Answer::JSON(tether::json::Marshal(*SampleDailySleep(date)));
                      }));
  routes.HandlePrefix(
      "GET", std::string(kStats), guarded(authorization, [](const RecordedRequest& req) {
        static const std::set<std::string> kKinds = {
            "steps", "stress", "hydration", "intensity_minutes", "sleep", "hrv"};
        // {kind}/daily/{start}/{end}
        auto parts = split(std::string_view(req.path).substr(kStats.size()), '/');
        if (parts.size() != 4 || !kKinds.contains(parts[0]) || parts[1] != "daily") {
          return Answer::JSON(R"({"message":"Not Found"})", 404);
        }
        if (!isDate(parts[2]) || !isDate(parts[3])) {
          return Answer::JSON(R"({"message":"Bad date"})", 400);
        }
        return Answer::JSON(tether::json::Marshal(SampleDailyStats(parts[0], parts[2], parts[3])));
      }));
  routes.HandlePrefix(
      "GET", std::string(kHRV),
      guarded(authorization, [firstDay = options.firstDay](const RecordedRequest& req) {
        std::string date = req.path.substr(kHRV.size());
        if (!isDate(date)) return Answer::JSON(R"({"message":"Bad date"})", 400);
        if (!firstDay.IsZero() && *tether::types::ParseDate(date) < firstDay) {
          return Answer::JSON(R"({"message":"Not Found"})", 404);
        }
        auto night = SampleHRV(date, firstDay);
        if (!night) return Answer::Status(204);
        return Answer::JSON(tether::json::Marshal(*night));
      }));
  routes.Handle("GET", std::string(kWeight), guarded(authorization, [](const RecordedRequest& req) {
                  const std::string start = req.Query("startDate"), end = req.Query("endDate");
                  if (!isDate(start) || !isDate(end) || end < start) {
                    return Answer::JSON(R"({"message":"Bad date range"})", 400);
                  }
                  return Answer::JSON(tether::json::Marshal(SampleWeightRange(start, end)));
                }));
}

}  // namespace fake_connect
