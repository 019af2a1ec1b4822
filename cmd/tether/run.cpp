#include "cmd/tether/run.h"

#include <optional>
#include <utility>

#include "cmd/tether/activities.h"
#include "cmd/tether/fatal.h"
#include "cmd/tether/options.h"
#include "cmd/tether/requests.h"
#include "cmd/tether/session.h"
#include "tether/client/cooldown.h"
#include "tether/credentials/credentials.h"
#include "tether/credentials/mfa_code.h"
#include "tether/sso/progress.h"
#include "tether/sso/ticket.h"
#include "tether/tether.h"

namespace tether::cli {
namespace {

// Sends the sign-in progress lines to `out` for as long as it lives.
class progressTo {
 public:
  explicit progressTo(std::ostream& out) : saved_(std::move(sso::ProgressOutput())) {
    sso::ProgressOutput() = [&out](std::string_view line) { out << line << '\n'; };
  }
  ~progressTo() { sso::ProgressOutput() = std::move(saved_); }
  progressTo(const progressTo&) = delete;
  progressTo& operator=(const progressTo&) = delete;

 private:
  sso::ProgressSink saved_;
};

int fatal(std::ostream& out, std::ostream& err, std::string_view message) {
  out.flush();
  return Fatal(err, message);
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto parsed = ParseOptions(args);
  if (!parsed.options) {
    err << parsed.message;
    return parsed.exit_status;
  }
  const Options& opt = *parsed.options;
  progressTo progress(out);

  // A value without a ticket is refused before anything is read or sent.
  std::string ticket;
  if (!opt.ticket.empty()) {
    auto t = sso::TicketFrom(opt.ticket);
    if (!t) return fatal(out, err, "Invalid ticket: " + t.error().Text());
    ticket = std::move(*t);
  }

  auto creds = credentials::LoadEnvCredentials();
  if (!creds) return fatal(out, err, "Failed to load credentials: " + creds.error().Text());

  auto made = NewClient(creds->domain);
  if (!made) return fatal(out, err, "Failed to create client: " + made.error().Text());
  client::Client& c = **made;
  c.SignInCooldownFile = client::kCooldownFileName;
  const auto mfaCode = credentials::MFACodeFor(credentials::ProcessEnvironment(), true);

  auto save = [&out](const client::Client& signedIn) {
    if (auto st = signedIn.SaveSession(kSessionFile); !st) {
      out << "Failed to save session: " << st.error().Text() << "\n";
    }
  };
  // Set when the sign-in a renewal fell back to failed: the run then ends as a failed login.
  std::optional<Error> loginFailure;
  auto signIn = [&](client::Client& cl) -> Status {
    out << "No existing session found, logging in with credentials from .env...\n";
    auto st = cl.Login(creds->email, creds->password, mfaCode);
    if (!st) loginFailure = st.error();
    return st;
  };

  if (!ticket.empty()) {
    out << "Signing in with the given ticket...\n";
    if (auto st = c.LoginWithTicket(ticket); !st) {
      return fatal(out, err, "Login failed: " + st.error().Text());
    }
    save(c);
  } else if (c.LoadSession(kSessionFile)) {
    out << "Loaded existing session\n";
  } else {
    if (!signIn(c)) return fatal(out, err, "Login failed: " + loginFailure->Text());
    save(c);
  }

  c.Hooks.renewing = [&out] { out << "Session expired, renewing...\n"; };
  c.Hooks.renewed = [&out] { out << "Session renewed\n"; };
  c.Hooks.renewalFailed = [&out](const Error& e) {
    out << "Session renewal failed: " << e.Text() << "\n";
  };
  c.Hooks.signIn = signIn;
  c.Hooks.save = save;
  c.Hooks.progress = [&out](std::string_view line) { out << line << "\n"; };
  // A request that failed because the fallback sign-in did is a failed login.
  auto failed = [&](std::string_view prefix, const Error& e) {
    if (loginFailure) return fatal(out, err, "Login failed: " + loginFailure->Text());
    return fatal(out, err, std::string(prefix) + e.Text());
  };

  if (opt.tokens) {
    outputTokensJSON(c, out);
    return 0;
  }
  if (!opt.data.empty() || !opt.stats.empty()) {
    auto st = !opt.data.empty()
                  ? handleDataRequest(c, opt.data, opt.date, opt.days, opt.output, out)
                  : handleStatsRequest(c, opt.stats, opt.date, opt.days, opt.output, out);
    if (!st) return failed("", st.error());
    return 0;
  }
  auto activities = c.GetActivities(5);
  if (!activities) return failed("Failed to get activities: ", activities.error());
  displayActivities(out, *activities);
  return 0;
}

}  // namespace tether::cli
