#pragma once
// Pointing the library at a substitute service through its environment settings.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/fake_connect/server.h"

namespace fake_connect {

// Sets environment variables and puts the old values back when it goes.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Makes the library's settings name `server`: its domain as the default domain, its consumer
// document, its CA as the only trusted one, and no proxy in between.
void PointLibraryAt(const Server& server, ScopedEnv& env);

// A running substitute service with the library pointed at it, for as long as it lives.
class TestService {
 public:
  static tether::Result<std::unique_ptr<TestService>> Start();
  Server& server() { return *server_; }
  Server* operator->() { return server_.get(); }

 private:
  // The environment goes back before the server stops, so nothing names a dead server.
  std::unique_ptr<Server> server_;
  ScopedEnv env_;
};

}  // namespace fake_connect
