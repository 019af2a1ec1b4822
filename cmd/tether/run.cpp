#include "cmd/tether/run.h"

#include <optional>
#include <utility>

#include "buildinfo/buildinfo.h"
#include "cmd/tether/activities.h"
#include "cmd/tether/fatal.h"
#include "cmd/tether/options.h"
#include "cmd/tether/output.h"
#include "cmd/tether/requests.h"
#include "cmd/tether/session.h"
#include "tether/client/cooldown.h"
#include "tether/credentials/credentials.h"
#include "tether/credentials/mfa_code.h"
#include "tether/sso/ticket.h"
#include "tether/tether.h"
#include "tether/utils/printable.h"

namespace tether::cli {
namespace {

types::Time LocalNow(const Context* ctx) {
  return (ctx != nullptr ? ctx->Now() : types::SystemNow()).Local();
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        credentials::Environment& env, std::shared_ptr<const Context> given) {
  auto fatal = [&out, &err, &given](std::string_view message) {
    out.flush();
    return Fatal(err, message, LocalNow(given.get()));
  };
  auto parsed = ParseOptions(args);
  if (!parsed.options) {
    err << parsed.message;
    // The usage asked for with -h goes to standard error; where that fails, so does the run.
    err.flush();
    if (err.fail() && parsed.exit_status == 0) return 1;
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

  // A value without a ticket is refused before anything is read or sent.
  std::string ticket;
  if (!opt.ticket.empty()) {
    auto t = sso::TicketFrom(opt.ticket);
    if (!t) return fatal("Invalid ticket: " + t.error().Text());
    ticket = std::move(*t);
  }

  auto creds = credentials::LoadEnvCredentials(env, credentials::DiskFileReader());
  if (!creds) return fatal("Failed to load credentials: " + creds.error().Text());

  // What the client's hooks reach is made before the client, so it outlives the client.
  const auto mfaCode = credentials::MFACodeFor(env, true);
  // Set when the sign-in a renewal fell back to failed: the run then ends as a failed login.
  std::optional<Error> loginFailure;
  // Made after ".env", which may name the service too.
  auto ctx = std::make_shared<Context>(
      given ? *given : Context::FromEnvironment(credentials::LookupIn(env)));
  // Progress lines quote the service's pages: nothing in them may steer the terminal.
  ctx->progress = [&notes](std::string_view line) {
    notes << utils::ReplaceControls(line) << '\n';
  };
  auto made = NewClient(creds->domain, ctx);
  if (!made) return fatal("Failed to create client: " + made.error().Text());
  client::Client& c = **made;
  c.SignInCooldownFile = client::kCooldownFileName;

  auto save = [&out, &err, quiet = opt.quiet](const client::Client& signedIn) {
    if (auto st = signedIn.SaveSession(kSessionFile); !st) {
      // A warning, not the result: under -q it still reaches the user, on standard error.
      (quiet ? err : out) << "Failed to save session: " << utils::ReplaceControls(st.error().Text())
                          << "\n";
    }
  };
  auto signIn = [&](client::Client& cl) -> Status {
    notes << "No existing session found, logging in with credentials from .env...\n";
    auto st = cl.Login(creds->email, creds->password, mfaCode);
    if (!st) loginFailure = st.error();
    return st;
  };

  if (!ticket.empty()) {
    notes << "Signing in with the given ticket...\n";
    if (auto st = c.LoginWithTicket(ticket); !st) {
      return fatal("Login failed: " + st.error().Text());
    }
    save(c);
  } else if (c.LoadSession(kSessionFile)) {
    notes << "Loaded existing session\n";
  } else {
    if (!signIn(c)) return fatal("Login failed: " + loginFailure->Text());
    save(c);
  }

  c.Hooks.renewing = [&notes] { notes << "Session expired, renewing...\n"; };
  c.Hooks.renewed = [&notes] { notes << "Session renewed\n"; };
  c.Hooks.renewalFailed = [&notes](const Error& e) {
    notes << "Session renewal failed: " << utils::ReplaceControls(e.Text()) << "\n";
  };
  c.Hooks.signIn = signIn;
  c.Hooks.save = save;
  c.Hooks.progress = [&notes](std::string_view line) {
    notes << utils::ReplaceControls(line) << "\n";
  };
  // A request that failed because the fallback sign-in did is a failed login.
  auto failed = [&](std::string_view prefix, const Error& e) {
    if (loginFailure) return fatal("Login failed: " + loginFailure->Text());
    return fatal(std::string(prefix) + e.Text());
  };

  if (opt.tokens) {
    outputTokensJSON(c, out);
    return 0;
  }
  if (!opt.data.empty() || !opt.stats.empty()) {
    // A session saved before the display name was kept learns it once, for the paths that
    // name the user.
    if (!opt.data.empty() && namesUser(opt.data) && c.DisplayName.empty()) {
      auto profile = c.GetUserProfile();
      if (!profile) return failed("Failed to get user profile: ", profile.error());
      c.DisplayName = profile->DisplayName;
      save(c);
    }
    // With -output the result is the file; the line naming it is a note.
    std::ostream& result = opt.output.empty() ? out : notes;
    auto data = opt.raw ? handleRawDataRequest : handleDataRequest;
    auto stats = opt.raw ? handleRawStatsRequest : handleStatsRequest;
    auto st = !opt.data.empty() ? data(c, opt.data, opt.date, opt.days, opt.output, result)
                                : stats(c, opt.stats, opt.date, opt.days, opt.output, result);
    if (!st) return failed("", st.error());
    return 0;
  }
  auto activities = c.GetActivities(5);
  if (!activities) return failed("Failed to get activities: ", activities.error());
  displayActivities(out, *activities);
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return Run(args, out, err, credentials::ProcessEnvironment(), nullptr);
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        credentials::Environment& env, std::shared_ptr<const Context> ctx) {
  const int status = run(args, out, err, env, ctx);
  // A result that never reached its reader is a failure, whatever came before it.
  if (const std::string why = outputFailure(out); !why.empty() && status == 0)
    return Fatal(err, "failed to write output: " + why, LocalNow(ctx.get()));
  return status;
}

}  // namespace tether::cli
