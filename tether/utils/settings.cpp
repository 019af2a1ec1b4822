#include "tether/utils/settings.h"

#include <cstdlib>

namespace tether::utils {
namespace {

constexpr std::string_view kDefaultDomain = "garmin.com";
constexpr std::string_view kSSOHostLabel = "sso";
constexpr std::string_view kAPIHostLabel = "connectapi";
constexpr std::string_view kPlaceholderUUID = "00000000-0000-0000-0000-000000000000";

// An unset or empty variable keeps the built-in value.
std::string FromEnv(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::string(fallback);
  return v;
}

std::string Join(const std::string& label, std::string_view domain) {
  std::string host = label;
  host += '.';
  host += domain;
  return host;
}

}  // namespace

std::string DefaultDomain() { return FromEnv("TETHER_DEFAULT_DOMAIN", kDefaultDomain); }
std::string SSOHostLabel() { return FromEnv("TETHER_SSO_HOST_LABEL", kSSOHostLabel); }
std::string APIHostLabel() { return FromEnv("TETHER_API_HOST_LABEL", kAPIHostLabel); }

std::string SSOHost(std::string_view domain) { return Join(SSOHostLabel(), domain); }
std::string APIHost(std::string_view domain) { return Join(APIHostLabel(), domain); }

std::string ConsumerURL() {
  return FromEnv("TETHER_CONSUMER_URL",
                 "https://" + SSOHost(DefaultDomain()) + "/oauth_consumer.json");
}

std::string FallbackConsumerKey() { return FromEnv("TETHER_CONSUMER_KEY", kPlaceholderUUID); }
std::string FallbackConsumerSecret() { return FromEnv("TETHER_CONSUMER_SECRET", kPlaceholderUUID); }

std::string CABundle() { return FromEnv("SSL_CERT_FILE", ""); }

}  // namespace tether::utils
