#pragma once
// Wellness and daily statistics routes of the substitute service, answering from the sample
// data: one day's stress and body battery, one night's sleep, and the six statistics kinds.

#include <functional>
#include <optional>
#include <string>

#include "testing/fake_connect/routes.h"

namespace fake_connect {

// With `authorization` not empty, a request carrying any other "Authorization" value is
// answered 401 with {"message":"Unauthorized"}, as the service does for an expired token.
void AddWellnessRoutes(Routes& routes, std::string authorization = {});

// The refusal of a request that is not authorised, or nothing when it is.
using Authorizer = std::function<std::optional<Answer>(const RecordedRequest&)>;
void AddWellnessRoutes(Routes& routes, Authorizer authorizer);

}  // namespace fake_connect
