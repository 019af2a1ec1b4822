#pragma once
// Pointing the library, or a program run as a child process, at a substitute service.

#include <map>
#include <memory>
#include <string>

#include "testing/fake_connect/server.h"
#include "tether/client/context.h"

namespace fake_connect {

// The environment variables that name `server` as the service: its domain as the default
// domain, its consumer document, its CA as the only trusted one, and no proxy in between.
std::map<std::string, std::string> VariablesFor(const Server& server);

// A context of the library with the settings those variables give and HTTP clients that trust
// the server's CA and use no proxy. Progress lines go nowhere and the pauses before a retry
// take no time. Each call makes a new context, its consumer cache empty.
std::shared_ptr<tether::Context> ContextFor(const Server& server);

// A running substitute service and a context pointing at it.
class TestService {
 public:
  static tether::Result<std::unique_ptr<TestService>> Start();
  Server& server() { return *server_; }
  Server* operator->() { return server_.get(); }
  // Tests may change it (clock, progress) before they make clients with it.
  const std::shared_ptr<tether::Context>& context() const { return context_; }
  // For a program started as a child process.
  std::map<std::string, std::string> Variables() const { return VariablesFor(*server_); }

 private:
  std::unique_ptr<Server> server_;
  std::shared_ptr<tether::Context> context_;
};

}  // namespace fake_connect
