#pragma once
// Help texts made from key bindings: a short one-line form and a full form in columns.
// Disabled bindings are left out.

#include <vector>

#include "internal/tui/components/key_binding.h"
#include "internal/tui/components/style.h"

namespace pacedeck::components {

struct HelpStyles {
  Style key = Style().Foreground(246);
  Style desc = Style().Foreground(242);
  Style separator = Style().Foreground(239);
};

// "↑/k up • ↓/j down • q quit"; when `width` > 0, bindings that do not fit are replaced by
// " …". Bindings kept off the bar are left out.
StyledText ShortHelpView(const std::vector<KeyBinding>& bindings, int width,
                         const HelpStyles& styles = {});
// One column per group: keys aligned, then descriptions; columns four blanks apart.
StyledText FullHelpView(const std::vector<std::vector<KeyBinding>>& groups,
                        const HelpStyles& styles = {});
// The same from one list, a column for each `group` in ascending order, every binding meant for
// the help with its `fullDesc` when it has one.
StyledText FullHelpView(const std::vector<KeyBinding>& bindings, const HelpStyles& styles = {});

}  // namespace pacedeck::components
