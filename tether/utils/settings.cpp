#include "tether/utils/settings.h"

#include <cstdlib>
#include <utility>

namespace tether::utils {
namespace {

constexpr std::string_view kDefaultDomain = "garmin.com";
constexpr std::string_view kSSOHostLabel = "sso";
constexpr std::string_view kAPIHostLabel = "connectapi";
constexpr std::string_view kPlaceholderUUID = "00000000-0000-0000-0000-000000000000";

}  // namespace

bool Settings::HasFallbackConsumer() const {
  return fallbackConsumerKey != kPlaceholderUUID && fallbackConsumerSecret != kPlaceholderUUID;
}

namespace {

std::string Read(const Environment& env, std::string_view name, std::string_view fallback) {
  std::optional<std::string> v = env ? env(name) : std::nullopt;
  if (!v || v->empty()) return std::string(fallback);
  return std::move(*v);
}

std::string Join(const std::string& label, std::string_view domain) {
  std::string host = label;
  host += '.';
  host += domain;
  return host;
}

}  // namespace

Environment SystemEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

Environment MapEnvironment(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

Settings Settings::FromEnvironment(const Environment& env) {
  Settings s;
  s.defaultDomain = Read(env, "TETHER_DEFAULT_DOMAIN", kDefaultDomain);
  s.ssoHostLabel = Read(env, "TETHER_SSO_HOST_LABEL", kSSOHostLabel);
  s.apiHostLabel = Read(env, "TETHER_API_HOST_LABEL", kAPIHostLabel);
  s.consumerURL = Read(env, "TETHER_CONSUMER_URL",
                       "https://" + s.SSOHost(s.defaultDomain) + "/oauth_consumer.json");
  s.fallbackConsumerKey = Read(env, "TETHER_CONSUMER_KEY", kPlaceholderUUID);
  s.fallbackConsumerSecret = Read(env, "TETHER_CONSUMER_SECRET", kPlaceholderUUID);
  s.caBundle = Read(env, "SSL_CERT_FILE", "");
  return s;
}

std::string Settings::SSOHost(std::string_view domain) const { return Join(ssoHostLabel, domain); }
std::string Settings::APIHost(std::string_view domain) const { return Join(apiHostLabel, domain); }

}  // namespace tether::utils
