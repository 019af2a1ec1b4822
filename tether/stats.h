#pragma once
// The daily statistics of the library's top-level interface.

#include "tether/stats/kinds.h"
