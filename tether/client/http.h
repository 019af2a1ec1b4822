#pragma once
// The HTTPS transport under every request of the library, on libcurl. A request goes out whole
// and its answer comes back whole; transport failures are Error values, never exceptions.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tether/errors/errors.h"

namespace tether::client {

struct Header {
  std::string name;
  std::string value;
};
// Headers in the order they are sent or were received; names compare without regard to case.
using Headers = std::vector<Header>;

// The first value of `name`, or nullptr.
const std::string* FindHeader(const Headers& headers, std::string_view name);
// Replaces every header `name` by one with `value`, kept at the place of the first.
void SetHeader(Headers& headers, std::string_view name, std::string value);

struct Request {
  std::string method;
  std::string url;
  Headers headers;
  // Absent: no body at all. Present but empty: a body of length 0.
  std::optional<std::string> body;
  // False: the call neither sends the client's cookies nor keeps those of its answer; it still
  // travels on the client's connections.
  bool cookies = true;

  void Set(std::string_view name, std::string value) { SetHeader(headers, name, std::move(value)); }
};

// Checks the method word (an HTTP token; empty means GET) and the URL (absolute, parsed by
// libcurl; spaces are encoded) and returns the request ready to send.
Result<Request> NewRequest(std::string_view method, std::string_view url,
                           std::optional<std::string> body = std::nullopt);

struct Response {
  int status = 0;
  Headers headers;  // of the final answer after redirects
  std::string body;

  // The first value of `name`, or empty.
  std::string Header(std::string_view name) const;
};

// Anything that carries a request to a server and brings back its answer. The library holds
// its HTTP clients through this so tests can stand in for the network.
class Transport {
 public:
  virtual ~Transport() = default;
  // Safe to call from several threads at once.
  virtual Result<Response> Do(const Request& req) const = 0;
};

inline constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(30);
// No answer of the service comes near it.
inline constexpr size_t kMaxBody = size_t{32} << 20;

struct HTTPOptions {
  // Limit for the whole call: connecting, every redirect and reading the whole body. Zero
  // means no limit.
  std::chrono::milliseconds timeout = kDefaultTimeout;
  // An in-memory cookie store shared by every request of the client, for its lifetime.
  bool cookies = false;
  // Redirects are followed as they come, at most `max_redirects` per call; the next one fails
  // the call with `too_many_redirects(max_redirects)` (by default a plain error).
  bool follow_redirects = true;
  int max_redirects = 9;
  std::function<Error(int max_redirects)> too_many_redirects = nullptr;
  // The decoded body of one answer may hold at most this many bytes (0: no limit); a larger one
  // fails the call. It bounds an endless answer and a compressed one that inflates hugely.
  size_t max_body = kMaxBody;
  // The CA bundle to trust instead of the system store (empty: the system store); unset: the
  // one the default context's settings name.
  std::optional<std::string> ca_bundle = std::nullopt;
  // Hosts reached without a proxy ("*": all); unset: what the proxy variables say.
  std::optional<std::string> no_proxy = std::nullopt;
};

class HTTPClient final : public Transport {
 public:
  explicit HTTPClient(HTTPOptions options = {});
  ~HTTPClient() override;
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  Result<Response> Do(const Request& req) const override;
  const HTTPOptions& Options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<HTTPClient> NewHTTPClient(HTTPOptions options = {});

// libcurl's process-wide set-up, done once whoever asks first; every part of the program that
// uses libcurl itself asks here.
const Status& InitLibcurl();

}  // namespace tether::client
