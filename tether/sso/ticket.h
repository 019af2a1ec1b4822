#pragma once
// A service ticket the user got in a browser: given raw ("ST-...") or inside any text or
// address holding "ticket=ST-...".

#include <string>
#include <string_view>

#include "tether/errors/errors.h"

namespace tether::sso {

// The ticket in `text`, or an error that says what was expected (never quoting the text).
Result<std::string> TicketFrom(std::string_view text);

}  // namespace tether::sso
