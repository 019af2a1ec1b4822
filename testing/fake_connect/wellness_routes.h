#pragma once
// Wellness and daily statistics routes of the substitute service, answering from the sample
// data: one day's stress and body battery, one night's sleep and heart-rate variability,
// weigh-ins over a range, and the six statistics kinds.

#include <functional>
#include <optional>
#include <string>

#include "testing/fake_connect/routes.h"
#include "tether/types/time.h"

namespace fake_connect {

// With `authorization` not empty, a request carrying any other "Authorization" value is
// answered 401 with {"message":"Unauthorized"}, as the service does for an expired token.
void AddWellnessRoutes(Routes& routes, std::string authorization = {});

// The refusal of a request that is not authorised, or nothing when it is.
using Authorizer = std::function<std::optional<Answer>(const RecordedRequest&)>;
void AddWellnessRoutes(Routes& routes, Authorizer authorizer);

struct WellnessOptions {
  Authorizer authorize;
  // The one name the paths that name the user accept (the profile's display name); any other,
  // the user name included, is refused with 403 as the service does. Empty: any name.
  std::function<std::string()> displayName;
  // The first day the user wore the watch: HRV is not found before it and builds its baseline
  // in the three weeks after it. Zero: no such day.
  tether::types::Time firstDay;
};
void AddWellnessRoutes(Routes& routes, WellnessOptions options);

}  // namespace fake_connect
