/*
 * Joins a program's name, the version and, when it is not empty, the commit into one line; both
 * texts come from character arrays declared extern here.
 */
#include "buildinfo/buildinfo.h"

namespace buildinfo {
namespace detail {
extern const char kVersion[];
extern const char kCommit[];
}  // namespace detail

std::string_view Version() { return detail::kVersion; }
std::string_view Commit() { return detail::kCommit; }

std::string VersionLine(std::string_view program) {
  std::string line(program);
  line += ' ';
  line += Version();
  if (!Commit().empty()) {
    line += " (commit ";
    line += Commit();
    line += ')';
  }
  return line;
}

}  // namespace buildinfo
