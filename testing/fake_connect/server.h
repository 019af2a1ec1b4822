#pragma once
// The substitute Connect service: an HTTPS server in the test process on 127.0.0.1 that answers
// from a `Routes` table and records every request. The names localhost, sso.localhost and
// connectapi.localhost all reach it (libcurl resolves *.localhost to the loopback address), so
// one server plays the SSO host, the API host and the consumer document host at once.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_connect/routes.h"
#include "tether/errors/errors.h"

namespace fake_connect {

class Server {
 public:
  struct Options {
    std::string bind_address = "127.0.0.1";
    int port = 0;  // 0: any free port
    size_t threads = 32;
  };

  // Makes the certificates, binds, starts serving on a thread of its own and returns once the
  // server accepts connections.
  static tether::Result<std::unique_ptr<Server>> Start(Options options);
  static tether::Result<std::unique_ptr<Server>> Start() { return Start(Options{}); }
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Ends delays and never-ending answers, closes the connections and joins the threads.
  void Stop();

  int Port() const;
  // "localhost:<port>": the base domain that makes the service's host names.
  std::string Domain() const;
  // "https://<host>:<port>" for a host name such as "connectapi.localhost".
  std::string Origin(std::string_view host) const;
  // A PEM file with the CA that signed the server's certificate (removed with the server).
  const std::string& CAFile() const;
  const std::string& CAPem() const;

  Routes& routes();
  void Handle(std::string method, std::string path, Answer answer) {
    routes().Handle(std::move(method), std::move(path), std::move(answer));
  }
  void Handle(std::string method, std::string path, Handler handler) {
    routes().Handle(std::move(method), std::move(path), std::move(handler));
  }

  // Every request so far, in the order they arrived.
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(std::string_view method, std::string_view path) const;
  size_t RequestCount() const;
  void ClearRequests();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake_connect
