#pragma once
// The library's top-level interface.

#include "tether/client/client.h"
#include "tether/stats.h"

namespace tether {

using client::NewClient;

}  // namespace tether
