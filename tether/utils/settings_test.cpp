#include "tether/utils/settings.h"

#include <gtest/gtest.h>

#include <regex>

#include "testing/fake_connect/environment.h"

namespace tether::utils {
namespace {

const char* const kVars[] = {"TETHER_DEFAULT_DOMAIN", "TETHER_SSO_HOST_LABEL",
                             "TETHER_API_HOST_LABEL", "TETHER_CONSUMER_URL",
                             "TETHER_CONSUMER_KEY",   "TETHER_CONSUMER_SECRET"};

TEST(Settings, BuiltInDefaults) {
  fake_connect::ScopedEnv env;
  for (const char* v : kVars) env.Unset(v);
  EXPECT_EQ(DefaultDomain(), "garmin.com");
  EXPECT_EQ(SSOHost("garmin.com"), "sso.garmin.com");
  EXPECT_EQ(APIHost("garmin.com"), "connectapi.garmin.com");
  EXPECT_EQ(ConsumerURL(), "https://sso.garmin.com/oauth_consumer.json");
  // The fallback consumer is a placeholder of the documented form until the user sets one.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(FallbackConsumerKey(), uuid));
  EXPECT_TRUE(std::regex_match(FallbackConsumerSecret(), uuid));
}

TEST(Settings, EnvironmentOverrides) {
  fake_connect::ScopedEnv env;
  for (const char* v : kVars) env.Unset(v);
  env.Set("TETHER_DEFAULT_DOMAIN", "localhost:8443");
  // The consumer document follows the default domain until it is set itself.
  EXPECT_EQ(ConsumerURL(), "https://sso.localhost:8443/oauth_consumer.json");
  env.Set("TETHER_SSO_HOST_LABEL", "login");
  env.Set("TETHER_API_HOST_LABEL", "api");
  env.Set("TETHER_CONSUMER_URL", "https://example.test/c.json");
  env.Set("TETHER_CONSUMER_KEY", "11111111-2222-3333-4444-555555555555");
  env.Set("TETHER_CONSUMER_SECRET", "66666666-7777-8888-9999-000000000000");
  EXPECT_EQ(DefaultDomain(), "localhost:8443");
  EXPECT_EQ(SSOHost(DefaultDomain()), "login.localhost:8443");
  EXPECT_EQ(APIHost("localhost:8443"), "api.localhost:8443");
  EXPECT_EQ(ConsumerURL(), "https://example.test/c.json");
  EXPECT_EQ(FallbackConsumerKey(), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(FallbackConsumerSecret(), "66666666-7777-8888-9999-000000000000");
  // An empty variable counts as unset.
  env.Set("TETHER_API_HOST_LABEL", "");
  EXPECT_EQ(APIHost("x"), "connectapi.x");
}

TEST(Settings, HostsKeepTheDomainAsWritten) {
  fake_connect::ScopedEnv env;
  env.Unset("TETHER_API_HOST_LABEL");
  env.Unset("TETHER_SSO_HOST_LABEL");
  EXPECT_EQ(APIHost("localhost:8443"), "connectapi.localhost:8443");
  EXPECT_EQ(SSOHost("garmin.cn"), "sso.garmin.cn");
  EXPECT_EQ(APIHost(""), "connectapi.");
}

TEST(Settings, CABundleComesFromSSLCertFile) {
  fake_connect::ScopedEnv env;
  env.Set("SSL_CERT_FILE", "/tmp/ca.pem");
  EXPECT_EQ(CABundle(), "/tmp/ca.pem");
  env.Unset("SSL_CERT_FILE");
  EXPECT_EQ(CABundle(), "");
}

}  // namespace
}  // namespace tether::utils
