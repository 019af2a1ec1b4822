#pragma once
// Why an analysis could not be had. Each problem a user can act on is a kind of its own, so the
// interface and the command line print the same sentence for it.

#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "tether/errors/errors.h"

namespace pacedeck::analysis {

enum class Problem {
  KeyRefused,     // 401
  NoCredits,      // 402
  RateLimited,    // 429
  ModelNotFound,  // 400 or 404 that names the model
  TimedOut,       // no complete answer within the time limit
  Empty,          // an answer without text
  TooLarge,       // past the size cap
  Refused,        // any other status, or an error event
  Unreadable,     // not the service's answer form
  Broken,         // the connection broke off in the middle
  Unreachable,    // no connection at all
  Cancelled,      // the user dropped the request
  Storage,        // the stored analysis cannot be read or written
  NoKey,          // no key is set: detail names the settings file
  CutShort,       // the stream ended cleanly but before its end mark
};

struct Failure {
  Problem problem = Problem::Refused;
  int status = 0;          // HTTP status or the error event's code, 0 when none
  std::string detail;      // the service's own message or the transport's reason, cleaned
  std::string retryAfter;  // Retry-After as sent, for RateLimited
  std::optional<tether::Error> cause;

  // The sentence a user reads: what happened and what to do. `model` is the model asked.
  std::string Text(const std::string& model) const;
};

template <class T>
using Result = tl::expected<T, Failure>;

inline Failure FailureOf(Problem p, std::string detail = {}, int status = 0) {
  Failure f;
  f.problem = p;
  f.detail = std::move(detail);
  f.status = status;
  return f;
}
inline tl::unexpected<Failure> Fail(Problem p, std::string detail = {}, int status = 0) {
  return tl::unexpected<Failure>(FailureOf(p, std::move(detail), status));
}
inline tl::unexpected<Failure> Fail(Failure f) { return tl::unexpected<Failure>(std::move(f)); }

// A short word for logs: "key-refused", "timed-out", ...
const char* ProblemName(Problem p);

// The failure an HTTP answer with `status` and error `message` stands for.
Failure FromStatus(int status, std::string message, std::string retryAfter = {});

}  // namespace pacedeck::analysis
