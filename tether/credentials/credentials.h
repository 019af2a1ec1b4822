#pragma once
// Credentials of the tether tool: ".env" in the working directory applied beneath the
// environment, then GARMIN_EMAIL, GARMIN_PASSWORD and GARMIN_DOMAIN read from it.

#include <string>

#include "tether/credentials/environment.h"
#include "tether/errors/errors.h"

namespace tether::credentials {

struct EnvCredentials {
  std::string email;
  std::string password;
  std::string domain;  // the default base domain when GARMIN_DOMAIN is empty or unset
};

Result<EnvCredentials> LoadEnvCredentials();
Result<EnvCredentials> LoadEnvCredentials(Environment& env, const FileReader& files);

}  // namespace tether::credentials
