#include "cmd/pacedeck/sync.h"

#include <fmt/format.h>

#include "cmd/pacedeck/health.h"
#include "internal/storage/activities.h"
#include "tether/credentials/mfa_code.h"
#include "tether/sso/ticket.h"
#include "tether/utils/printable.h"

namespace pacedeck::cmd {
namespace {

// The sign-in flow's progress lines belong on the same stream as ours.
garmin::LibraryFactory ReportingOn(std::ostream& out, std::shared_ptr<const tether::Context> ctx) {
  auto own = std::make_shared<tether::Context>(*ctx);
  own->progress = [&out](std::string_view line) {
    out << tether::utils::ReplaceControls(line) << '\n';
    out.flush();
  };
  return garmin::DefaultLibraryFactory(std::move(own));
}

}  // namespace

int RunSync(std::ostream& out, const config::Environment& env,
            std::shared_ptr<const tether::Context> ctx, const garmin::SyncOptions& options,
            const Clock& clock) {
  // Debug lines (the start of a web page the service answered with) stay off the screen.
  auto sessionLog = std::make_shared<garmin::CLILogger>(out, garmin::Level::Info);
  garmin::CLILogger& log = *sessionLog;
  garmin::LibraryFactory factory = ReportingOn(out, std::move(ctx));
  log.Infof("Starting sync process...");
  std::vector<std::string> warnings;
  auto cfg = config::Load(env, warnings);
  for (const std::string& w : warnings) log.Warnf("%s", w);
  if (!cfg) {
    log.Errorf("Failed to load config: %s", cfg.error().Text());
    return 1;
  }
  if (auto w = storage::sharedDirectoryWarning(cfg->StoragePath); !w.empty()) log.Warnf("%s", w);
  storage::ActivityStorage store = storage::NewActivityStorage(cfg->StoragePath);
  garmin::Client client(cfg->Garmin.Username, cfg->Garmin.Password, cfg->StoragePath,
                        std::move(factory),
                        tether::credentials::MFACodeFor(tether::credentials::ProcessEnvironment(),
                                                        /*mayPrompt=*/true),
                        sessionLog);
  if (auto st = client.Connect(&log); !st) {
    log.Errorf("Authentication failed: %s", st.error().Text());
    // Without a terminal there is no way to ask for the code here.
    if (st.error().SignInKind() == tether::errors::SignIn::NeedsMFA)
      log.Errorf("%s", garmin::SignInAdvice(st.error()));
    return 1;
  }
  garmin::SyncEvents events;
  events.saved = [&log](int64_t index, int64_t total, const models::Activity& a) {
    log.Infof("[%d/%d] Saved activity: %s", index, total, a.Name);
  };
  events.saveFailed = [&log](int64_t, int64_t, const models::Activity& a, const tether::Error& e) {
    log.Errorf("Failed to save activity %s: %s", a.ID, e.Text());
    return true;
  };
  // What a killed save left would otherwise stay for good.
  if (auto removed = store.RemoveStaleTemporaries(); removed && *removed > 0)
    log.Infof("Removed %d stale temporary files", *removed);
  auto report = garmin::SyncActivities(client, store, options, garmin::Context{}, &log, events);
  // After the activities only: a failed sync leaves the files as they were. Its own failures
  // are warnings.
  if (report && (options.health || options.healthDays > 0))
    SyncHealthStore(client, cfg->StoragePath, options.healthDays, clock(), log);
  if (!report) {
    // The session ran out, renewal failed and so did the sign-in it fell back to.
    if (auto failed = client.fallbackFailure()) {
      log.Errorf("Authentication failed: %s", failed->Text());
      return 1;
    }
    log.Errorf("Failed to fetch activities: %s", report.error().Text());
    return 1;
  }
  const int64_t n = report->listed;
  if (report->failed > 0) {
    log.Errorf("Synced %d of %d activities, %d failed", report->saved, n, report->failed);
    return 1;
  }
  log.Infof("Successfully synced %d activities", n);
  return 0;
}

int RunLogin(std::ostream& out, const std::string& ticketText, const config::Environment& env,
             std::shared_ptr<const tether::Context> ctx) {
  // Debug lines (the start of a web page the service answered with) stay off the screen.
  auto sessionLog = std::make_shared<garmin::CLILogger>(out, garmin::Level::Info);
  garmin::CLILogger& log = *sessionLog;
  garmin::LibraryFactory factory = ReportingOn(out, std::move(ctx));
  std::string ticket;
  if (!ticketText.empty()) {
    auto t = tether::sso::TicketFrom(ticketText);
    if (!t) {
      log.Errorf("Invalid ticket: %s", t.error().Text());
      return 1;
    }
    ticket = std::move(*t);
  }
  std::vector<std::string> warnings;
  auto cfg = config::Load(env, warnings);
  for (const std::string& w : warnings) log.Warnf("%s", w);
  if (!cfg) {
    log.Errorf("Failed to load config: %s", cfg.error().Text());
    return 1;
  }
  garmin::Client client(cfg->Garmin.Username, cfg->Garmin.Password, cfg->StoragePath,
                        std::move(factory),
                        tether::credentials::MFACodeFor(tether::credentials::ProcessEnvironment(),
                                                        /*mayPrompt=*/true),
                        sessionLog);
  if (auto st = client.SignIn(ticket, &log); !st) {
    log.Errorf("Authentication failed: %s", st.error().Text());
    return 1;
  }
  auto c = client.current();
  out << "Signed in as " << tether::utils::ReplaceControls(c->Username) << "; session saved to "
      << client.sessionPath() << "\n";
  return 0;
}

}  // namespace pacedeck::cmd
