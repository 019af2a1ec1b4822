#pragma once
// Stored analyses: one file per activity, <storage>/analyses/<activity ID>.md, mode 0600,
// written through a temporary file and a rename. The activity files are never touched.

#include <optional>
#include <string>

#include "internal/analysis/failure.h"

namespace pacedeck::analysis {

class AnalysisStore {
 public:
  explicit AnalysisStore(std::string dataDir);

  // The stored text of `activityID`, cleaned for the terminal; nothing when there is none. An
  // entry that is a directory, a link or anything but a plain file is a Storage failure.
  Result<std::optional<std::string>> Load(const std::string& activityID) const;
  // Writes (or replaces) the text of `activityID`.
  Result<void> Save(const std::string& activityID, const std::string& text) const;

  // The file of `activityID`; IDs are encoded so that no ID names another path.
  std::string PathOf(const std::string& activityID) const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Letters, digits, "-" and "_" as they are; every other byte as "%XX". Never empty.
std::string EncodeID(const std::string& id);

}  // namespace pacedeck::analysis
