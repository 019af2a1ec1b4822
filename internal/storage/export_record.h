#pragma once
// What `pacedeck export` wrote, so that the next run of the whole history fetches only what is
// new and an interrupted one goes on where it stopped. Kept behind one small interface: the
// record may move into the program's database without the exporter changing.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tether/errors/errors.h"

namespace pacedeck::storage {

class ExportRecord {
 public:
  virtual ~ExportRecord() = default;
  // The path written for activity `id` in `format` ("fit", "gpx", "tcx"); an empty path means
  // the service has no such file. Nothing when it was never exported.
  virtual std::optional<std::string> Find(std::string_view format, std::string_view id) const = 0;
  // Keeps the outcome durably before returning.
  virtual tether::Status Add(std::string_view format, std::string_view id,
                             std::string_view path) = 0;
};

// The record in the table `exports` of pacedeck.db in `dataDir`; where no database can be had
// (refused, read-only), in the file kExportRecordFileName beside it instead. One per thread.
tether::Result<std::unique_ptr<ExportRecord>> OpenExportRecord(const std::string& dataDir);

inline constexpr const char* kExportRecordFileName = "exports.json";

// The record as one JSON file, replaced atomically on each change:
// {"version":1,"exported":{"fit":{"<id>":"<path>"}}}.
class FileExportRecord final : public ExportRecord {
 public:
  // Reads `path` when it exists; a missing file is an empty record.
  static tether::Result<FileExportRecord> Open(std::string path);

  std::optional<std::string> Find(std::string_view format, std::string_view id) const override;
  tether::Status Add(std::string_view format, std::string_view id, std::string_view path) override;

 private:
  explicit FileExportRecord(std::string path) : path_(std::move(path)) {}
  std::string path_;
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> entries_;
};

}  // namespace pacedeck::storage
