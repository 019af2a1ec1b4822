#pragma once
// A key binding: the key texts that trigger it and what its help shows.

#include <algorithm>
#include <string>
#include <vector>

#include "internal/tui/keys.h"
#include "internal/tui/msg.h"

namespace pacedeck::components {

struct KeyBinding {
  std::vector<std::string> keys;
  std::string helpKey;   // e.g. "↑/k"
  std::string helpDesc;  // e.g. "up"
  bool enabled = true;
  // A screen lists each of its keys once: the key bar shows those with `bar`, the help overlay
  // those with `help`, in columns by `group`, with `fullDesc` where it says more than
  // `helpDesc`.
  bool bar = true;
  int group = 0;
  std::string fullDesc = {};
  bool help = true;

  bool Matches(const tui::KeyMsg& key) const {
    return enabled && std::find(keys.begin(), keys.end(), key.String()) != keys.end();
  }
  bool Matches(const tui::Msg& msg) const {
    const auto* key = msg.As<tui::KeyMsg>();
    return key != nullptr && Matches(*key);
  }
};

}  // namespace pacedeck::components
