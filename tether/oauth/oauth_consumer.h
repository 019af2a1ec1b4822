#pragma once
// The consumer credentials that sign the token calls, fetched once per process.

#include <memory>

#include "tether/errors/errors.h"
#include "tether/types/records.h"

namespace tether::utils {

// The cached consumer; the first call fills the cache from the consumer document (through the
// process-wide default HTTP client and its time limit) or, when the document cannot be had for
// any reason, with the fallback consumer. Later calls return the same record without a request.
// The error is always empty; it is there for the callers' sake.
Result<std::shared_ptr<const types::OAuthConsumer>> LoadOAuthConsumer();

// Tests only: empties the cache so the next call fetches again.
void ResetOAuthConsumerForTesting();

}  // namespace tether::utils
