#include "testing/fake_connect/environment.h"

#include <chrono>
#include <utility>

namespace fake_connect {

std::map<std::string, std::string> VariablesFor(const Server& server) {
  return {
      {"TETHER_DEFAULT_DOMAIN", server.Domain()},
      {"TETHER_SSO_HOST_LABEL", "sso"},
      {"TETHER_API_HOST_LABEL", "connectapi"},
      {"TETHER_CONSUMER_URL", server.Origin("sso.localhost") + "/oauth_consumer.json"},
      {"SSL_CERT_FILE", server.CAFile()},
      {"no_proxy", "*"},
      {"NO_PROXY", "*"},
  };
}

std::shared_ptr<tether::Context> ContextFor(const Server& server) {
  auto vars = VariablesFor(server);
  auto ctx = std::make_shared<tether::Context>(
      tether::Context::FromEnvironment(tether::utils::MapEnvironment({vars.begin(), vars.end()})));
  ctx->noProxy = "*";
  // A retry's pause is not waited out: a test that cares about the pauses records them.
  ctx->sleep = [](std::chrono::milliseconds) {};
  ctx->progress = nullptr;
  return ctx;
}

tether::Result<std::unique_ptr<TestService>> TestService::Start() {
  auto server = Server::Start();
  if (!server) return tether::Fail(server.error());
  std::unique_ptr<TestService> t(new TestService());
  t->server_ = std::move(*server);
  t->context_ = ContextFor(*t->server_);
  return t;
}

}  // namespace fake_connect
