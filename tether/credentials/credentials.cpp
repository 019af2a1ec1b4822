#include "tether/credentials/credentials.h"

#include "tether/credentials/dotenv.h"
#include "tether/utils/settings.h"

namespace tether::credentials {

Result<EnvCredentials> LoadEnvCredentials() {
  return LoadEnvCredentials(ProcessEnvironment(), DiskFileReader());
}

Result<EnvCredentials> LoadEnvCredentials(Environment& env, const FileReader& files) {
  // The file is required even when the environment already holds every key.
  if (auto st = LoadDotEnv(".env", env, files); !st) {
    return Fail(Error::Wrap("error loading .env file: ", st.error()));
  }
  EnvCredentials c;
  c.email = env.Lookup("GARMIN_EMAIL").value_or("");
  c.password = env.Lookup("GARMIN_PASSWORD").value_or("");
  c.domain = env.Lookup("GARMIN_DOMAIN").value_or("");
  if (c.email.empty()) return Fail("GARMIN_EMAIL not found in .env file");
  if (c.password.empty()) return Fail("GARMIN_PASSWORD not found in .env file");
  if (c.domain.empty()) c.domain = utils::Settings::FromEnvironment(LookupIn(env)).defaultDomain;
  return c;
}

}  // namespace tether::credentials
