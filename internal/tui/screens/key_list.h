#pragma once
// The keys of the interface's screens. A screen lists every key it takes once, in one list
// made for its state of the moment (a filter being typed, help open); its key bar and its help
// overlay ("?") are both drawn from that list, so they cannot disagree. A new screen makes its
// own list the same way and ends it with AddShellKeys.

#include <vector>

#include "internal/tui/components/key_binding.h"
#include "internal/tui/styled_text.h"

namespace pacedeck::screens {

using KeyList = std::vector<components::KeyBinding>;

// The keys the shell takes on every screen, in the overlay's column `group`: "q" (not while
// text is being typed, when it is a letter) and "ctrl+c" end the program.
void AddShellKeys(KeyList& keys, bool typing, int group);

// The bar under a screen ("↑↓ navigate • enter view • q quit"), an empty line above it, cut to
// `width` (0: not cut).
tui::StyledText KeyBar(const KeyList& keys, int width);

// What "?" shows in the bar's place: every key in columns, an empty line above it.
tui::StyledText KeyHelp(const KeyList& keys);

}  // namespace pacedeck::screens
