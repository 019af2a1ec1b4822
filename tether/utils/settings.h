#pragma once
// Deployment settings of the library: where the service lives and which consumer signs the
// token calls. Each has a built-in default that an environment variable overrides.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tether::utils {

// A view of environment variables: the value of a name, or nothing when it is not set. A
// program passes the real environment; a test passes a map of its own.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment, read at each lookup.
Environment SystemEnvironment();
Environment MapEnvironment(std::map<std::string, std::string, std::less<>> vars);

struct Settings {
  // Base domain used when a client is made without one. TETHER_DEFAULT_DOMAIN.
  std::string defaultDomain;
  // Host labels that make the SSO and API hosts of a domain. TETHER_SSO_HOST_LABEL,
  // TETHER_API_HOST_LABEL.
  std::string ssoHostLabel;
  std::string apiHostLabel;
  // URL of the consumer-credentials document. TETHER_CONSUMER_URL; by default on the SSO host
  // of the default domain.
  std::string consumerURL;
  // Consumer used when the document cannot be had. TETHER_CONSUMER_KEY, TETHER_CONSUMER_SECRET.
  // The built-in values are placeholders: the real pair is the user's to supply.
  std::string fallbackConsumerKey;
  std::string fallbackConsumerSecret;
  // Whether the fallback pair is one a user gave, not the placeholders.
  bool HasFallbackConsumer() const;
  // CA bundle that TLS verification uses instead of the system store (SSL_CERT_FILE); empty
  // for the system store. Verification itself is never switched off.
  std::string caBundle;

  // The built-in defaults with whatever `env` sets over them; an empty variable counts as
  // unset.
  static Settings FromEnvironment(const Environment& env);

  // ssoHostLabel + "." + domain and apiHostLabel + "." + domain. A domain may carry a port:
  // "localhost:8443" gives "connectapi.localhost:8443".
  std::string SSOHost(std::string_view domain) const;
  std::string APIHost(std::string_view domain) const;
};

}  // namespace tether::utils
