#include "cmd/tether/fatal.h"

#include <string>

#include "tether/types/time.h"
#include "tether/utils/printable.h"

namespace tether::cli {

int Fatal(std::ostream& err, std::string_view message) {
  return Fatal(err, message, types::SystemNowLocal());
}

int Fatal(std::ostream& err, std::string_view message, const types::Time& now) {
  std::string line = now.Format("%Y/%m/%d %H:%M:%S");
  line += ' ';
  // Errors carry the service's words: one line, nothing that steers the terminal.
  line += utils::ReplaceControls(message);
  line += '\n';
  err << line << std::flush;
  return kFatalStatus;
}

}  // namespace tether::cli
