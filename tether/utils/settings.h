#pragma once
// Deployment settings of the library: where the service lives and which consumer signs the
// token calls. Each has a built-in default that an environment variable overrides, read at the
// time of use so a test (or a user) can point the library elsewhere without rebuilding.

#include <string>
#include <string_view>

namespace tether::utils {

// Base domain used when a client is made without one. TETHER_DEFAULT_DOMAIN.
std::string DefaultDomain();
// Host labels that make the SSO and API hosts of a domain. TETHER_SSO_HOST_LABEL,
// TETHER_API_HOST_LABEL.
std::string SSOHostLabel();
std::string APIHostLabel();

// "sso." + domain and "connectapi." + domain (with the configured labels). A domain may carry a
// port: "localhost:8443" gives "connectapi.localhost:8443".
std::string SSOHost(std::string_view domain);
std::string APIHost(std::string_view domain);

// URL of the consumer-credentials document. TETHER_CONSUMER_URL; by default on the SSO host of
// the default domain.
std::string ConsumerURL();
// Consumer used when the document cannot be had. TETHER_CONSUMER_KEY, TETHER_CONSUMER_SECRET.
// The built-in values are placeholders: the real pair is the user's to supply.
std::string FallbackConsumerKey();
std::string FallbackConsumerSecret();

// CA bundle that TLS verification uses instead of the system store (SSL_CERT_FILE); empty for
// the system store. Verification itself is never switched off.
std::string CABundle();

}  // namespace tether::utils
