#pragma once
// Getting an activity's files out of the service: the original upload (a ZIP of one entry, kept
// under the entry's own extension) or the service's GPX and TCX exports, each written beside
// its target and renamed; and the whole history, paced and resumable through a record.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/activity/activity.h"
#include "internal/garmin/client.h"
#include "internal/storage/export_record.h"
#include "tether/errors/errors.h"

namespace pacedeck::garmin {

enum class ExportFormat { FIT, GPX, TCX };

// "fit", "gpx", "tcx".
std::string_view FormatName(ExportFormat f);
std::optional<ExportFormat> ParseExportFormat(std::string_view name);

// The service's paths of the original upload and of the converted exports.
inline constexpr std::string_view kOriginalFilePath = "/download-service/files/activity/";
inline constexpr std::string_view kExportFilePath = "/download-service/export/";
// The path that answers `format` for activity `id` (digits only).
std::string ExportPath(ExportFormat format, std::string_view id);

// No original or export is near this; a larger one is refused rather than filling the disk.
inline constexpr uint64_t kMaxExportBytes = uint64_t{256} << 20;
// Pause between two requests of a whole-history export: a few requests a second.
inline constexpr std::chrono::milliseconds kExportPace{300};
// The wait after the service still limits requests once the client's own repeats are spent.
inline constexpr std::chrono::seconds kRateLimitBackoff{60};

// "<local date>-<name>-<ID>.<ext>", the name made safe for a file name and shortened so the
// whole stays within a file name's 255 bytes.
std::string ExportFileName(const models::Activity& a, std::string_view ext);

// The one entry of an original's ZIP, written to a temporary file in `dir` and renamed to
// `baseName` + "." + the entry's extension. Refused: not exactly one entry, an entry name that
// is absolute or climbs out ("../"), an entry without a plain extension, one that claims or
// expands to more than `maxBytes`, a truncated or damaged archive.
struct Unpacked {
  std::string path;
  uint64_t bytes = 0;
};
tether::Result<Unpacked> UnpackOriginal(std::string_view zip, const std::string& dir,
                                        const std::string& baseName, uint64_t maxBytes);

struct ExportOutcome {
  // Empty when the service has no such file; `reason` then says why ("no track").
  std::string path;
  std::string reason;
  uint64_t bytes = 0;
};

// Text from the outside fit for one line of a message: control bytes as "?", at most `max`
// bytes.
std::string PrintableText(std::string_view s, size_t max);

// "no FIT file for activity 123 (no track)".
std::string NoFileMessage(ExportFormat f, std::string_view id, std::string_view reason);

// Exports one activity into `dir` (which must exist). A file the service does not have is an
// outcome, not an error.
tether::Result<ExportOutcome> ExportActivity(GarminClient& client, const models::Activity& a,
                                             ExportFormat format, const std::string& dir,
                                             const Context& ctx, Logger* logger,
                                             uint64_t maxBytes = kMaxExportBytes);

// The seams of a whole-history export: the clock and the pause.
struct ExportPacing {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds pace = kExportPace;
};

struct ExportProgress {
  int64_t index = 0;  // from 1
  int64_t total = 0;  // the activities this run fetches
  uint64_t bytes = 0;
  std::chrono::seconds left{0};  // estimated from the pace so far
  const models::Activity* activity = nullptr;
  const ExportOutcome* outcome = nullptr;
};

struct ExportReport {
  int64_t exported = 0;
  int64_t noFile = 0;   // the service had none
  int64_t skipped = 0;  // already exported by an earlier run
  int64_t failed = 0;
  uint64_t bytes = 0;
};

// Exports every activity of `activities` the record does not hold yet (or whose file is gone
// from `dir`), recording each outcome as it lands, so a stopped run goes on where it stopped. A
// failed activity is reported through `failed` and tried again next time; the rate limit
// persisting past a back-off ends the run with an error.
tether::Result<ExportReport> ExportAll(
    GarminClient& client, const std::vector<models::Activity>& activities, ExportFormat format,
    const std::string& dir, storage::ExportRecord& record, const ExportPacing& pacing,
    const Context& ctx, Logger* logger, const std::function<void(const ExportProgress&)>& progress,
    const std::function<void(const models::Activity&, const tether::Error&)>& failed);

}  // namespace pacedeck::garmin
