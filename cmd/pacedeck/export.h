#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "internal/config/config.h"
#include "tether/client/context.h"

namespace pacedeck::cmd {

struct ExportOptions {
  std::string Target;  // an activity ID or "latest"; empty with All
  bool All = false;    // every stored activity not exported yet
  std::string Format = "fit";
  std::string OutDir;  // empty: <storage path>/exports
};

// `pacedeck export`: fetches the chosen activities' files into the export folder, one request
// per file, and says where each went; files the service does not have are counted apart. The
// library goes through `ctx` (null: its default context).
int RunExport(const ExportOptions& options, std::ostream& out, std::ostream& err,
              const config::Environment& env = config::SystemEnvironment(),
              std::shared_ptr<const tether::Context> ctx = nullptr);

}  // namespace pacedeck::cmd
