#pragma once
// The seam between the analysis and the network: one POST whose answer is handed over piece by
// piece as it arrives, under a time limit and a size cap, and that a stop token ends at once, as
// it ends every other request of the program.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/analysis/failure.h"
#include "internal/analysis/limits.h"
#include "tether/client/context.h"
#include "tether/client/http.h"

namespace pacedeck::analysis {

struct StreamRequest {
  std::string url;
  tether::client::Headers headers;
  std::string body;
  std::chrono::milliseconds timeout = kTimeout;
  size_t maxBytes = kMaxAnswerBytes;
};

struct StreamHead {
  int status = 0;
  tether::client::Headers headers;
};

// Called with the answer's status and headers before its first body bytes, and with each piece
// of body; returning false ends the transfer (a Cancelled failure).
struct StreamSink {
  std::function<bool(const StreamHead&)> head;
  std::function<bool(std::string_view)> body;
};

class StreamTransport {
 public:
  virtual ~StreamTransport() = default;
  // Failures: Unreachable, TimedOut, TooLarge, Broken (cut off after the head), Cancelled.
  // Safe to call from several threads at once.
  virtual Result<StreamHead> Post(const StreamRequest& req, const StreamSink& sink,
                                  std::stop_token cancel) const = 0;
};

// The libcurl transport: TLS verified against the CA bundle of `ctx`'s settings (empty: the
// system store), the proxy as `ctx` says, http or https only, no redirects (a POST is not
// replayed elsewhere).
std::shared_ptr<StreamTransport> NewCurlStreamTransport(const tether::Context& ctx);

}  // namespace pacedeck::analysis
