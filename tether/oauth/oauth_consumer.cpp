#include "tether/oauth/oauth_consumer.h"

#include "tether/client/http.h"
#include "tether/utils/json.h"

namespace tether::utils {
namespace {

std::shared_ptr<const types::OAuthConsumer> fallbackConsumer(const Settings& settings) {
  auto c = std::make_shared<types::OAuthConsumer>();
  c->ConsumerKey = settings.fallbackConsumerKey;
  c->ConsumerSecret = settings.fallbackConsumerSecret;
  return c;
}

std::shared_ptr<const types::OAuthConsumer> fetchConsumer(const Context& ctx) {
  auto req = client::NewRequest("GET", ctx.settings.consumerURL);
  if (!req) return fallbackConsumer(ctx.settings);
  auto res = ctx.NewTransport()->Do(*req);
  if (!res || res->status != 200) return fallbackConsumer(ctx.settings);
  auto value = json::ParseFirst(res->body);
  if (!value) return fallbackConsumer(ctx.settings);
  auto c = std::make_shared<types::OAuthConsumer>();
  if (!types::Decode(*value, *c)) return fallbackConsumer(ctx.settings);
  return c;
}

}  // namespace

Result<std::shared_ptr<const types::OAuthConsumer>> LoadOAuthConsumer(const Context& ctx) {
  if (!ctx.consumers) return fetchConsumer(ctx);
  return ctx.consumers->Get([&ctx] { return fetchConsumer(ctx); });
}

}  // namespace tether::utils
