#include "tether/client/context.h"

#include <openssl/rand.h>

#include <cstdio>
#include <thread>
#include <utility>

namespace tether {
namespace {

void ToStdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

bool SystemRandom(unsigned char* out, std::size_t n) {
  return RAND_bytes(out, static_cast<int>(n)) == 1;
}

ConsumerCache::Consumer ConsumerCache::Get(const std::function<Consumer()>& fetch) {
  std::lock_guard lock(mu_);
  if (!held_) held_ = fetch();
  return held_;
}

Context Context::FromEnvironment(const utils::Environment& env) {
  Context ctx;
  ctx.settings = utils::Settings::FromEnvironment(env);
  ctx.transport = [](client::HTTPOptions options) -> std::shared_ptr<client::Transport> {
    return client::NewHTTPClient(std::move(options));
  };
  ctx.clock = types::SystemNow;
  ctx.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  ctx.random = SystemRandom;
  ctx.progress = ToStdout;
  return ctx;
}

std::shared_ptr<client::Transport> Context::NewTransport(client::HTTPOptions options) const {
  if (!options.ca_bundle) options.ca_bundle = settings.caBundle;
  if (!options.no_proxy) options.no_proxy = noProxy;
  if (transport) return transport(std::move(options));
  return client::NewHTTPClient(std::move(options));
}

types::Time Context::Now() const { return clock ? clock() : types::SystemNow(); }

void Context::Pause(std::chrono::milliseconds d) const {
  if (sleep) {
    sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

bool Context::Random(unsigned char* out, std::size_t n) const {
  return random ? random(out, n) : SystemRandom(out, n);
}

void Context::Progress(std::string_view line) const {
  if (progress) progress(line);
}

const std::shared_ptr<const Context>& DefaultContext() {
  // Never destroyed: a detached thread may still use it while the process ends.
  static const auto* ctx = new std::shared_ptr<const Context>(
      std::make_shared<const Context>(Context::FromEnvironment(utils::SystemEnvironment())));
  return *ctx;
}

}  // namespace tether
