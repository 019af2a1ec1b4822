#pragma once
// The consumer credentials that sign the token calls, fetched once per context.

#include <memory>

#include "tether/client/context.h"
#include "tether/errors/errors.h"
#include "tether/types/records.h"

namespace tether::utils {

// The context's consumer; the first call fills its cache from the consumer document (through
// a client of the context with the default time limit) or, when the document cannot be had for
// any reason, with the fallback consumer the settings give. Later calls return the same record
// without a request. Without the document and without a fallback pair of the user's (only the
// placeholders) it fails, saying which document and which variables: "could not read the
// consumer key document at URL: 404; set TETHER_CONSUMER_KEY and TETHER_CONSUMER_SECRET".
Result<std::shared_ptr<const types::OAuthConsumer>> LoadOAuthConsumer(
    const Context& ctx);

}  // namespace tether::utils
