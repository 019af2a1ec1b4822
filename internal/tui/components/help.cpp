/*
 * Turns key bindings into styled help text. The short form appends items to one line until the
 * width is used up; the full form builds one column of text per group and joins the columns side
 * by side. The overload taking a single list sorts it into groups and passes them to the one
 * taking groups, which drops the disabled bindings.
 */
#include "internal/tui/components/help.h"

#include <algorithm>
#include <map>

#include "internal/tui/display_width.h"

namespace pacedeck::components {

StyledText ShortHelpView(const std::vector<KeyBinding>& bindings, int width,
                         const HelpStyles& styles) {
  static const std::string kSeparator = " • ";
  static const std::string kEllipsis = " …";
  StyledText out;
  int used = 0;
  bool first = true;
  for (const KeyBinding& b : bindings) {
    if (!b.enabled || !b.bar) continue;
    StyledText item;
    if (!first) item += styles.separator.Render(kSeparator);
    item += styles.key.Render(b.helpKey);
    item += " ";
    item += styles.desc.Render(b.helpDesc);
    // The separator counts towards the width: at width 10, "↑/k up" takes 6, " • q quit" would
    // need 9 more, and " …" fits into the remaining 4. With fewer than 2 columns left the mark is
    // omitted too.
    const int w = item.Width();
    if (width > 0 && used + w > width) {
      if (used + tui::DisplayWidth(kEllipsis) <= width) {
        out += styles.separator.Render(kEllipsis);
      }
      break;
    }
    out += item;
    used += w;
    first = false;
  }
  return out;
}

StyledText FullHelpView(const std::vector<std::vector<KeyBinding>>& groups,
                        const HelpStyles& styles) {
  std::vector<StyledText> columns;
  for (const auto& group : groups) {
    std::vector<const KeyBinding*> shown;
    for (const KeyBinding& b : group) {
      if (b.enabled) shown.push_back(&b);
    }
    if (shown.empty()) continue;
    int keyWidth = 0;
    for (const KeyBinding* b : shown) keyWidth = std::max(keyWidth, tui::DisplayWidth(b->helpKey));
    StyledText column;
    for (size_t i = 0; i < shown.size(); ++i) {
      if (i > 0) column += "\n";
      // Measured in screen columns, since "↑" is three bytes but one column wide. keyWidth is the
      // maximum of these widths, so pad can't be negative.
      const int pad = keyWidth - tui::DisplayWidth(shown[i]->helpKey);
      column += styles.key.Render(shown[i]->helpKey + std::string(static_cast<size_t>(pad), ' '));
      column += " ";
      column += styles.desc.Render(shown[i]->helpDesc);
    }
    if (!columns.empty()) columns.push_back(StyledText("    "));
    columns.push_back(std::move(column));
  }
  return JoinHorizontalTop(columns);
}

StyledText FullHelpView(const std::vector<KeyBinding>& bindings, const HelpStyles& styles) {
  std::map<int, std::vector<KeyBinding>> byGroup;
  // Taken by value: helpDesc may be overwritten below, and the caller's binding must keep its own.
  for (KeyBinding b : bindings) {
    if (!b.help) continue;
    if (!b.fullDesc.empty()) b.helpDesc = b.fullDesc;
    byGroup[b.group].push_back(std::move(b));
  }
  std::vector<std::vector<KeyBinding>> groups;
  for (auto& [group, list] : byGroup) groups.push_back(std::move(list));
  return FullHelpView(groups, styles);
}

}  // namespace pacedeck::components
