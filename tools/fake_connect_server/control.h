#pragma once
// The runtime control endpoint of the stand-alone service, "/_fake/faults", answered only on the
// plain "localhost" (or 127.0.0.1) host so that no call of the programs, which go to the sso.
// and connectapi. hosts, can reach it:
//   GET     the fault of each group, one "group=mode" line each
//   POST    a body of fault specs (see ParseFault) separated by blanks, commas or line ends;
//           "clear" first resets every group. All or nothing: a bad spec changes nothing (400).
//   DELETE  resets every group

#include <string_view>

#include "testing/fake_connect/routes.h"
#include "tools/fake_connect_server/faults.h"

namespace fake_connect::demo {

inline constexpr std::string_view kControlPath = "/_fake/faults";

// `faults` must outlive the serving of `routes`.
void AddControlRoutes(Routes& routes, Faults& faults);

// Applies a POST body as described above.
Status ApplyFaultSpecs(Faults& faults, std::string_view body);

}  // namespace fake_connect::demo
