/*
 * Adds the two quitting keys to a screen's list and renders that list either as a one-line bar or
 * as full columns. Both renderings put one margin line above the text, so they can replace each
 * other.
 */
#include "internal/tui/screens/key_list.h"

#include "internal/tui/components/help.h"

namespace pacedeck::screens {
namespace {

// The bar in one quiet colour, as the screens' help lines have always been.
const components::HelpStyles& barStyles() {
  static const components::HelpStyles s{.key = components::Style().Foreground(241),
                                        .desc = components::Style().Foreground(241),
                                        .separator = components::Style().Foreground(241)};
  return s;
}

}  // namespace

void AddShellKeys(KeyList& keys, bool typing, int group) {
  // While text is typed, "q" stays in the list but is disabled, so that the letter reaches the
  // input.
  keys.push_back({.keys = {"q"},
                  .helpKey = "q",
                  .helpDesc = "quit",
                  .enabled = !typing,
                  .bar = true,
                  .group = group,
                  .fullDesc = {},
                  .help = true});
  // Stays enabled during typing, and is kept out of the bar, which already offers "q" for
  // quitting.
  keys.push_back({.keys = {"ctrl+c"},
                  .helpKey = "ctrl+c",
                  .helpDesc = "quit",
                  .enabled = true,
                  .bar = false,
                  .group = group,
                  .fullDesc = {},
                  .help = true});
}

tui::StyledText KeyBar(const KeyList& keys, int width) {
  return components::Style().MarginTop(1).Render(
      components::ShortHelpView(keys, width, barStyles()));
}

tui::StyledText KeyHelp(const KeyList& keys) {
  return components::Style().MarginTop(1).Render(components::FullHelpView(keys));
}

}  // namespace pacedeck::screens
