#pragma once
// What a program says for --version.

#include <string>
#include <string_view>

namespace buildinfo {

// The project's version, for example "0.1.0".
std::string_view Version();
// The commit the program was built from, empty when it was not built from a checkout.
std::string_view Commit();
// "<program> 0.1.0 (commit 0123456789ab)", or without the commit part.
std::string VersionLine(std::string_view program);

}  // namespace buildinfo
