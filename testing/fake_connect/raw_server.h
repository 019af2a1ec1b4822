#pragma once
// A plain-HTTP loopback server that keeps the exact bytes of every request. It serves the checks
// the TLS server cannot make: that server's library drops headers with empty values, sorts
// headers by name and percent-decodes their values.

#include <memory>
#include <string>
#include <vector>

#include "tether/errors/errors.h"

namespace fake_connect {

class RawServer {
 public:
  // Every request is answered with `response`, a complete HTTP/1.1 answer; the connection is
  // closed after it.
  static tether::Result<std::unique_ptr<RawServer>> Start(
      std::string response =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path) const;
  // Each request's head and body as received.
  std::vector<std::string> Requests() const;

 private:
  struct Impl;
  explicit RawServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake_connect
