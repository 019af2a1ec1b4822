#include "cmd/tether/run.h"

#include <utility>

#include "buildinfo/buildinfo.h"
#include "cmd/tether/activities.h"
#include "cmd/tether/fatal.h"
#include "cmd/tether/options.h"
#include "cmd/tether/output.h"
#include "cmd/tether/requests.h"
#include "cmd/tether/session.h"
#include "tether/credentials/credentials.h"
#include "tether/sso/progress.h"
#include "tether/tether.h"

namespace tether::cli {
namespace {

int fatal(std::ostream& out, std::ostream& err, std::string_view message) {
  out.flush();
  return Fatal(err, message);
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto parsed = ParseOptions(args);
  if (!parsed.options) {
    err << parsed.message;
    return parsed.exit_status;
  }
  const Options& opt = *parsed.options;
  if (opt.version) {
    out << buildinfo::VersionLine("tether") << "\n";
    return 0;
  }
  // Quiet: progress and notes go nowhere, so standard output holds the result alone.
  std::ostream discard(nullptr);
  std::ostream& notes = opt.quiet ? discard : out;
  sso::ScopedProgressSink progress([&notes](std::string_view line) { notes << line << '\n'; });

  auto creds = credentials::LoadEnvCredentials();
  if (!creds) return fatal(out, err, "Failed to load credentials: " + creds.error().Text());

  auto made = NewClient(creds->domain);
  if (!made) return fatal(out, err, "Failed to create client: " + made.error().Text());
  client::Client& c = **made;

  if (loadToolSession(c, kSessionFile)) {
    notes << "Loaded existing session\n";
  } else {
    notes << "No existing session found, logging in with credentials from .env...\n";
    if (auto st = c.Login(creds->email, creds->password); !st) {
      return fatal(out, err, "Login failed: " + st.error().Text());
    }
    if (auto st = saveToolSession(c, kSessionFile); !st) {
      // A warning, not the result: under -q it still reaches the user, on standard error.
      (opt.quiet ? err : out) << "Failed to save session: " << st.error().Text() << "\n";
    }
  }

  if (opt.tokens) {
    outputTokensJSON(c, out);
    return 0;
  }
  if (!opt.data.empty() || !opt.stats.empty()) {
    // With -output the result is the file; the line naming it is a note.
    std::ostream& result = opt.output.empty() ? out : notes;
    auto st = !opt.data.empty()
                  ? handleDataRequest(c, opt.data, opt.date, opt.days, opt.output, result)
                  : handleStatsRequest(c, opt.stats, opt.date, opt.days, opt.output, result);
    if (!st) return fatal(out, err, st.error().Text());
    return 0;
  }
  auto activities = c.GetActivities(5);
  if (!activities) return fatal(out, err, "Failed to get activities: " + activities.error().Text());
  displayActivities(out, *activities);
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const int status = run(args, out, err);
  // A result that never reached its reader is a failure, whatever came before it.
  if (const std::string why = outputFailure(out); !why.empty() && status == 0)
    return Fatal(err, "failed to write output: " + why);
  return status;
}

}  // namespace tether::cli
