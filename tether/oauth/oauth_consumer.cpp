#include "tether/oauth/oauth_consumer.h"

#include <mutex>

#include "tether/client/http.h"
#include "tether/utils/json.h"
#include "tether/utils/settings.h"

namespace tether::utils {
namespace {

std::mutex cacheMu;
std::shared_ptr<const types::OAuthConsumer> oauthConsumer;

std::shared_ptr<const types::OAuthConsumer> fallbackConsumer() {
  auto c = std::make_shared<types::OAuthConsumer>();
  c->ConsumerKey = FallbackConsumerKey();
  c->ConsumerSecret = FallbackConsumerSecret();
  return c;
}

std::shared_ptr<const types::OAuthConsumer> fetchConsumer() {
  auto req = client::NewRequest("GET", ConsumerURL());
  if (!req) return fallbackConsumer();
  auto transport = client::DefaultHTTPClient();
  auto res = transport->Do(*req);
  if (!res || res->status != 200) return fallbackConsumer();
  auto value = json::ParseFirst(res->body);
  if (!value) return fallbackConsumer();
  auto c = std::make_shared<types::OAuthConsumer>();
  if (!types::Decode(*value, *c)) return fallbackConsumer();
  return c;
}

}  // namespace

Result<std::shared_ptr<const types::OAuthConsumer>> LoadOAuthConsumer() {
  // The lock is held across the fetch so that sign-ins starting together share one fetch.
  std::lock_guard lock(cacheMu);
  if (!oauthConsumer) oauthConsumer = fetchConsumer();
  return oauthConsumer;
}

void ResetOAuthConsumerForTesting() {
  std::lock_guard lock(cacheMu);
  oauthConsumer.reset();
}

}  // namespace tether::utils
