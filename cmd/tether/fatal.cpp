#include "cmd/tether/fatal.h"

#include <string>

#include "tether/types/time.h"

namespace tether::cli {

int Fatal(std::ostream& err, std::string_view message) {
  std::string line = types::NowFunc()().Local().Format("%Y/%m/%d %H:%M:%S");
  line += ' ';
  line += message;
  line += '\n';
  err << line << std::flush;
  return kFatalStatus;
}

}  // namespace tether::cli
