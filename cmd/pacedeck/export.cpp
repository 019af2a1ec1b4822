/*
 * Turns stored activities into files on disk. The options and config are checked first, the wanted
 * activities are picked from the local summaries, and the folder and the export record are opened
 * before the service is contacted, so a local problem costs no sign-in. A single activity goes
 * through ExportActivity and is added to the record here; --all hands the whole list and the
 * record to ExportAll, which reports back through two callbacks. Results go to `out`, while
 * warnings, errors and log lines go to `err`.
 */
#include "cmd/pacedeck/export.h"

#include <fmt/format.h>

#include <filesystem>

#include "internal/fsys/fsys.h"
#include "internal/garmin/client.h"
#include "internal/garmin/export.h"
#include "internal/storage/activities.h"
#include "internal/storage/export_record.h"
#include "tether/credentials/mfa_code.h"

namespace pacedeck::cmd {
namespace {

// Binary units, with one decimal from 1 KiB up: 1023 gives "1023 B", 1536 gives "1.5 KiB". MiB is
// the largest unit, so 2 GiB reads "2048.0 MiB".
std::string size(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < (uint64_t{1} << 20)) return fmt::format("{:.1f} KiB", bytes / 1024.0);
  return fmt::format("{:.1f} MiB", bytes / 1048576.0);
}

// Shows at most two units and cuts the rest instead of rounding: 125 gives "2 min 5 s", 3725 gives
// "1 h 2 min" with the last 5 s dropped.
std::string duration(std::chrono::seconds s) {
  if (s.count() < 60) return fmt::format("{} s", s.count());
  if (s.count() < 3600) return fmt::format("{} min {} s", s.count() / 60, s.count() % 60);
  return fmt::format("{} h {} min", s.count() / 3600, s.count() % 3600 / 60);
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int RunExport(const ExportOptions& options, std::ostream& out, std::ostream& err,
              const config::Environment& env, std::shared_ptr<const tether::Context> ctx) {
  auto format = garmin::ParseExportFormat(options.Format);
  if (!format) {
    err << "Error: unknown format \"" << options.Format << "\" (fit, gpx or tcx)\n";
    return 1;
  }
  // All equals "a target was given" exactly when both or neither are set, so this one test refuses
  // an ID together with --all as well as no choice at all.
  if (options.All == !options.Target.empty()) {
    err << "Error: give an activity ID, \"latest\" or --all\n";
    return 1;
  }
  auto cfg = config::Load(env);
  if (!cfg) {
    err << "Failed to load config: " << cfg.error().Text() << "\n";
    return 1;
  }
  for (const std::string& w : cfg->Warnings) err << "Warning: " << w << "\n";
  // Absolute, so the record's paths still say where the files are when run from elsewhere.
  std::error_code ec;
  const std::string given =
      options.OutDir.empty() ? fsys::Join(cfg->StoragePath, "exports") : options.OutDir;
  // The error_code overload reports failure without throwing; the folder is then used as it was
  // given.
  const std::filesystem::path absolute = std::filesystem::absolute(given, ec);
  const std::string dir = ec ? given : fsys::Clean(absolute.string());
  storage::ActivityStorage store = storage::NewActivityStorage(cfg->StoragePath);
  auto summaries = store.LoadSummaries();
  if (!summaries) {
    err << "Error: cannot read the stored activities: " << summaries.error().Text() << "\n";
    return 1;
  }
  std::vector<models::Activity> chosen;
  // "latest" takes the first summary, as `chosen` is empty only until then, so it relies on
  // LoadSummaries listing the newest first. The tests are joined by ||, so a summary is added at
  // most once.
  for (const auto& s : *summaries) {
    if (options.All || (options.Target == "latest" && chosen.empty()) ||
        s.activity->ID == options.Target)
      chosen.push_back(*s.activity);
  }
  // With --all every summary is chosen, so the message about an unknown ID can only come up for a
  // target.
  if (chosen.empty()) {
    if (summaries->empty())
      err << "Error: no activity is stored yet: run \"pacedeck sync\" first.\n";
    else
      err << "Error: no stored activity has the ID \"" << garmin::PrintableText(options.Target, 80)
          << "\" (\"latest\" takes the newest).\n";
    return 1;
  }
  if (auto st = fsys::MkdirAll(dir, 0700); !st) {
    err << "Error: cannot make the export folder: " << st.error().Text() << "\n";
    return 1;
  }
  auto record = storage::OpenExportRecord(cfg->StoragePath);
  if (!record) {
    err << "Error: " << record.error().Text() << "\n";
    return 1;
  }

  garmin::CLILogger log(err);
  // The caller's context is shared and const, so a copy is made to hang this run's progress output
  // on.
  auto own = std::make_shared<tether::Context>(ctx ? *ctx : *tether::DefaultContext());
  own->progress = [&err](std::string_view line) { err << line << '\n'; };
  garmin::Client client(cfg->Garmin.Username, cfg->Garmin.Password, cfg->StoragePath,
                        garmin::DefaultLibraryFactory(own),
                        tether::credentials::MFACodeFor(tether::credentials::ProcessEnvironment(),
                                                        /*mayPrompt=*/true));
  if (auto st = client.Connect(&log); !st) {
    err << "Error: authentication failed: " << st.error().Text() << "\n";
    return 1;
  }

  if (!options.All) {
    const models::Activity& a = chosen.front();
    // A result with an empty path is a success without a file, and its reason says why. It is
    // recorded too, and the command still returns 0.
    auto got = garmin::ExportActivity(client, a, *format, dir, {}, &log);
    if (!got) {
      err << "Error: " << got.error().Text() << "\n";
      return 1;
    }
    (void)(*record)->Add(garmin::FormatName(*format), a.ID, got->path);
    if (got->path.empty())
      out << garmin::NoFileMessage(*format, a.ID, got->reason) << "\n";
    else
      out << "Exported " << got->path << " (" << size(got->bytes) << ")\n";
    return 0;
  }

  // The pauses between requests are the context's, as the library's own repeats are.
  garmin::ExportPacing pacing;
  // Captures `own` by value, so the context lives as long as the callback does.
  pacing.sleep = [own](std::chrono::milliseconds d) { own->Pause(d); };
  auto report = garmin::ExportAll(
      client, chosen, *format, dir, **record, pacing, {}, &log,
      [&out, &format](const garmin::ExportProgress& p) {
        const std::string what =
            p.outcome->path.empty()
                ? garmin::NoFileMessage(*format, p.activity->ID, p.outcome->reason)
                : baseName(p.outcome->path);
        out << fmt::format("[{}/{}] {} · {} so far · about {} left\n", p.index, p.total, what,
                           size(p.bytes), duration(p.left));
        // Flushed per activity, so progress shows at once even when the output is a pipe or a
        // file.
        out.flush();
      },
      [&err](const models::Activity& a, const tether::Error& e) {
        err << "Error: activity " << a.ID << ": " << e.Text() << "\n";
      });
  // An error here means the run as a whole failed; failures of single activities went to the
  // callback above and are counted in report->failed.
  if (!report) {
    err << "Error: " << report.error().Text() << "\n";
    return 1;
  }
  out << fmt::format(
      "Exported {} {} files ({}) to {}; {} without a file, {} exported before, {} failed\n",
      report->exported, garmin::FormatName(*format), size(report->bytes), dir, report->noFile,
      report->skipped, report->failed);
  // Activities without a file or exported before do not make the run a failure.
  return report->failed > 0 ? 1 : 0;
}

}  // namespace pacedeck::cmd
