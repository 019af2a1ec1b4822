#include "cmd/tether/run.h"

#include "cmd/tether/fatal.h"
#include "cmd/tether/options.h"
#include "tether/credentials/credentials.h"

namespace tether::cli {

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto parsed = ParseOptions(args);
  if (!parsed.options) {
    err << parsed.message;
    return parsed.exit_status;
  }
  auto creds = credentials::LoadEnvCredentials();
  if (!creds) return Fatal(err, "Failed to load credentials: " + creds.error().Text());
  (void)out;
  return 0;
}

}  // namespace tether::cli
