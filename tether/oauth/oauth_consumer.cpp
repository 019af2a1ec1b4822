#include "tether/oauth/oauth_consumer.h"

#include <optional>

#include "tether/client/http.h"
#include "tether/utils/json.h"

namespace tether::utils {
namespace {

using Consumer = std::shared_ptr<const types::OAuthConsumer>;

Consumer fallbackConsumer(const Settings& settings) {
  auto c = std::make_shared<types::OAuthConsumer>();
  c->ConsumerKey = settings.fallbackConsumerKey;
  c->ConsumerSecret = settings.fallbackConsumerSecret;
  return c;
}

// The document's consumer, or why it could not be had.
Result<Consumer> fetchDocument(const Context& ctx) {
  auto req = client::NewRequest("GET", ctx.settings.consumerURL);
  if (!req) return Fail(req.error());
  auto res = ctx.NewTransport()->Do(*req);
  if (!res) return Fail(res.error());
  if (res->status != 200) return Fail(std::to_string(res->status));
  auto value = json::ParseFirst(res->body);
  if (!value) return Fail(value.error());
  auto c = std::make_shared<types::OAuthConsumer>();
  if (auto st = types::Decode(*value, *c); !st) return Fail(st.error());
  return Consumer(std::move(c));
}

// Without the document only a pair the user gave can sign: the placeholders would end in the
// token service's "invalid signature" page, which says nothing of the cause.
Result<Consumer> fetchConsumer(const Context& ctx) {
  auto c = fetchDocument(ctx);
  if (c) return c;
  if (ctx.settings.HasFallbackConsumer()) return fallbackConsumer(ctx.settings);
  return Fail(
      Error::Wrap("could not read the consumer key document at " + ctx.settings.consumerURL + ": ",
                  c.error(), "; set TETHER_CONSUMER_KEY and TETHER_CONSUMER_SECRET"));
}

}  // namespace

Result<Consumer> LoadOAuthConsumer(const Context& ctx) {
  if (!ctx.consumers) return fetchConsumer(ctx);
  // A failure is not kept: the next sign-in tries the document again.
  std::optional<Error> failure;
  Consumer got = ctx.consumers->Get([&]() -> Consumer {
    auto c = fetchConsumer(ctx);
    if (c) return *c;
    failure = c.error();
    return nullptr;
  });
  if (!got) return Fail(failure ? *failure : Error::New("no OAuth consumer"));
  return got;
}

}  // namespace tether::utils
