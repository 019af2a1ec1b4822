#include "tether/utils/settings.h"

#include <gtest/gtest.h>

#include <regex>

namespace tether::utils {
namespace {

TEST(Settings, BuiltInDefaults) {
  const Settings s = Settings::FromEnvironment(MapEnvironment({}));
  EXPECT_EQ(s.defaultDomain, "garmin.com");
  EXPECT_EQ(s.SSOHost("garmin.com"), "sso.garmin.com");
  EXPECT_EQ(s.APIHost("garmin.com"), "connectapi.garmin.com");
  EXPECT_EQ(s.consumerURL, "https://sso.garmin.com/oauth_consumer.json");
  EXPECT_EQ(s.caBundle, "");
  // The fallback consumer is a placeholder of the documented form until the user sets one.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(s.fallbackConsumerKey, uuid));
  EXPECT_TRUE(std::regex_match(s.fallbackConsumerSecret, uuid));
  // No environment at all reads the same.
  EXPECT_EQ(Settings::FromEnvironment(nullptr).consumerURL, s.consumerURL);
}

TEST(Settings, EnvironmentOverrides) {
  // The consumer document follows the default domain until it is set itself.
  EXPECT_EQ(Settings::FromEnvironment(MapEnvironment({{"TETHER_DEFAULT_DOMAIN", "localhost:8443"}}))
                .consumerURL,
            "https://sso.localhost:8443/oauth_consumer.json");
  const Settings s = Settings::FromEnvironment(MapEnvironment({
      {"TETHER_DEFAULT_DOMAIN", "localhost:8443"},
      {"TETHER_SSO_HOST_LABEL", "login"},
      {"TETHER_API_HOST_LABEL", "api"},
      {"TETHER_CONSUMER_URL", "https://example.test/c.json"},
      {"TETHER_CONSUMER_KEY", "11111111-2222-3333-4444-555555555555"},
      {"TETHER_CONSUMER_SECRET", "66666666-7777-8888-9999-000000000000"},
      {"SSL_CERT_FILE", "/tmp/ca.pem"},
  }));
  EXPECT_EQ(s.defaultDomain, "localhost:8443");
  EXPECT_EQ(s.SSOHost(s.defaultDomain), "login.localhost:8443");
  EXPECT_EQ(s.APIHost("localhost:8443"), "api.localhost:8443");
  EXPECT_EQ(s.consumerURL, "https://example.test/c.json");
  EXPECT_EQ(s.fallbackConsumerKey, "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(s.fallbackConsumerSecret, "66666666-7777-8888-9999-000000000000");
  EXPECT_EQ(s.caBundle, "/tmp/ca.pem");
  // An empty variable counts as unset.
  EXPECT_EQ(Settings::FromEnvironment(MapEnvironment({{"TETHER_API_HOST_LABEL", ""}})).APIHost("x"),
            "connectapi.x");
}

TEST(Settings, HostsKeepTheDomainAsWritten) {
  const Settings s = Settings::FromEnvironment(MapEnvironment({}));
  EXPECT_EQ(s.APIHost("localhost:8443"), "connectapi.localhost:8443");
  EXPECT_EQ(s.SSOHost("garmin.cn"), "sso.garmin.cn");
  EXPECT_EQ(s.APIHost(""), "connectapi.");
}

}  // namespace
}  // namespace tether::utils
