#include "testing/fake_connect/environment.h"

#include <stdlib.h>

namespace fake_connect {

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnv::Remember(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
  Remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
  Remember(name);
  unsetenv(name.c_str());
}

void PointLibraryAt(const Server& server, ScopedEnv& env) {
  env.Set("TETHER_DEFAULT_DOMAIN", server.Domain());
  env.Set("TETHER_SSO_HOST_LABEL", "sso");
  env.Set("TETHER_API_HOST_LABEL", "connectapi");
  env.Set("TETHER_CONSUMER_URL", server.Origin("sso.localhost") + "/oauth_consumer.json");
  env.Set("SSL_CERT_FILE", server.CAFile());
  env.Set("no_proxy", "*");
  env.Set("NO_PROXY", "*");
}

tether::Result<std::unique_ptr<TestService>> TestService::Start() {
  auto server = Server::Start();
  if (!server) return tether::Fail(server.error());
  std::unique_ptr<TestService> t(new TestService());
  t->server_ = std::move(*server);
  PointLibraryAt(*t->server_, t->env_);
  return t;
}

}  // namespace fake_connect
