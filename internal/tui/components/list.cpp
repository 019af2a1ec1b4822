#include "internal/tui/components/list.h"

#include <algorithm>
#include <cstdint>

#include "internal/tui/display_width.h"
#include "internal/tui/keys.h"

namespace pacedeck::components {
namespace {

// Items come from outside; a line break in a name must not break the two-line layout. Tabs
// become the four blanks a style would make of them, so that cutting to the width measures
// what is drawn.
std::string singleLine(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n' || c == '\r') {
      out += ' ';
    } else if (c == '\t') {
      out += "    ";
    } else {
      out += c;
    }
  }
  return out;
}

constexpr uint8_t kSelectedAccent = 133;

}  // namespace

DefaultItemStyles NewDefaultItemStyles() {
  DefaultItemStyles s;
  s.NormalTitle = Style().PaddingLeft(2);
  s.NormalDesc = s.NormalTitle.Foreground(245);
  s.SelectedTitle = Style()
                        .BorderLeft()
                        .BorderLeftForeground(kSelectedAccent)
                        .Foreground(kSelectedAccent)
                        .PaddingLeft(1);
  s.SelectedDesc = s.SelectedTitle;
  return s;
}

StyledText DefaultDelegate::Render(const ListItem& item, bool selected, int width) const {
  std::string title = singleLine(item.Title());
  std::string desc = singleLine(item.Description());
  if (width > 0) {
    const int textWidth = width - Styles.NormalTitle.HorizontalFrameSize();
    title = TruncateWithTail(title, textWidth);
    desc = TruncateWithTail(desc, textWidth);
  }
  const Style& titleStyle = selected ? Styles.SelectedTitle : Styles.NormalTitle;
  const Style& descStyle = selected ? Styles.SelectedDesc : Styles.NormalDesc;
  StyledText out = titleStyle.Render(title);
  if (ShowDescription) {
    out += "\n";
    out += descStyle.Render(desc);
  }
  return out;
}

DefaultDelegate NewDefaultDelegate() { return DefaultDelegate{}; }

ListKeyMap DefaultListKeyMap() {
  ListKeyMap k;
  k.CursorUp = {{"up", "k"}, "↑/k", "up"};
  k.CursorDown = {{"down", "j"}, "↓/j", "down"};
  k.PrevPage = {{"left", "h", "pgup", "b", "u"}, "←/h/pgup", "prev page"};
  k.NextPage = {{"right", "l", "pgdown", "f", "d"}, "→/l/pgdn", "next page"};
  k.GoToStart = {{"home", "g"}, "g/home", "go to start"};
  k.GoToEnd = {{"end", "G"}, "G/end", "go to end"};
  k.ShowFullHelp = {{"?"}, "?", "more"};
  k.CloseFullHelp = {{"?"}, "?", "close help"};
  k.Quit = {{"q", "esc"}, "q", "quit"};
  k.ForceQuit = {{"ctrl+c"}, "ctrl+c", "force quit"};
  return k;
}

ListStyles DefaultListStyles() {
  ListStyles s;
  s.TitleBar = Style().PaddingBottom(1);
  s.Title = Style().MarginLeft(2).Bold();
  s.NoItems = Style().PaddingLeft(2).Foreground(242);
  s.PaginationStyle = Style().PaddingLeft(2);
  s.ActivePaginationDot = Style().Foreground(252);
  s.InactivePaginationDot = Style().Foreground(238);
  s.HelpStyle = Style().PaddingTop(1).PaddingLeft(2);
  return s;
}

List::List(std::vector<ListItemPtr> items, DefaultDelegate delegate, int width, int height)
    : items_(std::move(items)),
      delegate_(std::move(delegate)),
      width_(std::max(width, 0)),
      height_(std::max(height, 0)) {
  updatePagination();
}

void List::SetItems(std::vector<ListItemPtr> items) {
  items_ = std::move(items);
  updatePagination();
}

void List::SetDelegate(DefaultDelegate delegate) {
  delegate_ = std::move(delegate);
  updatePagination();
}

void List::SetSize(int width, int height) {
  // A terminal smaller than the screen's own rows asks for less than nothing.
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  updatePagination();
}

void List::SetWidth(int width) { SetSize(width, height_); }
void List::SetHeight(int height) { SetSize(width_, height); }

ListItemPtr List::SelectedItem() const {
  const int i = Index();
  if (items_.empty() || i < 0 || i >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<size_t>(i)];
}

void List::Select(int index) {
  const int n = static_cast<int>(items_.size());
  index = std::clamp(index, 0, std::max(0, n - 1));
  page_ = index / perPage_;
  cursor_ = index % perPage_;
}

int List::itemsOnPage() const {
  const int n = static_cast<int>(items_.size());
  const int start = page_ * perPage_;
  return std::clamp(n - start, 0, perPage_);
}

void List::cursorUp() {
  --cursor_;
  if (cursor_ >= 0) return;
  if (page_ == 0) {
    cursor_ = 0;
    return;
  }
  --page_;
  cursor_ = itemsOnPage() - 1;
}

void List::cursorDown() {
  ++cursor_;
  if (cursor_ < itemsOnPage()) return;
  if (page_ < totalPages_ - 1) {
    ++page_;
    cursor_ = 0;
    return;
  }
  cursor_ = std::max(0, itemsOnPage() - 1);
}

int List::itemAreaHeight() const {
  return height_ - titleView().Height() - paginationView().Height() - helpView().Height();
}

void List::updatePagination() {
  const int index = Index();
  // Twice: the help's height depends on which page keys are enabled, and they on the pages.
  for (int round = 0; round < 2; ++round) {
    const int avail = itemAreaHeight();
    const int per = (avail + delegate_.Spacing()) / (delegate_.Height() + delegate_.Spacing());
    perPage_ = std::max(1, per);
    const int n = static_cast<int>(items_.size());
    totalPages_ = std::max(1, (n + perPage_ - 1) / perPage_);
    updateKeybindings();
  }
  Select(index);
}

void List::updateKeybindings() {
  const bool hasItems = !items_.empty();
  const bool hasPages = totalPages_ > 1;
  KeyMap.CursorUp.enabled = hasItems;
  KeyMap.CursorDown.enabled = hasItems;
  KeyMap.GoToStart.enabled = hasItems;
  KeyMap.GoToEnd.enabled = hasItems;
  KeyMap.PrevPage.enabled = hasPages;
  KeyMap.NextPage.enabled = hasPages;
  KeyMap.ShowFullHelp.enabled = !fullHelp_;
  KeyMap.CloseFullHelp.enabled = fullHelp_;
}

tui::Cmd List::Update(const tui::Msg& msg) {
  const auto* key = msg.As<tui::KeyMsg>();
  if (key == nullptr) return {};
  if (KeyMap.ForceQuit.Matches(*key) || KeyMap.Quit.Matches(*key)) return tui::Quit;
  if (KeyMap.CursorUp.Matches(*key)) {
    cursorUp();
  } else if (KeyMap.CursorDown.Matches(*key)) {
    cursorDown();
  } else if (KeyMap.PrevPage.Matches(*key)) {
    if (page_ > 0) --page_;
    cursor_ = std::clamp(cursor_, 0, std::max(0, itemsOnPage() - 1));
  } else if (KeyMap.NextPage.Matches(*key)) {
    if (page_ < totalPages_ - 1) ++page_;
    cursor_ = std::clamp(cursor_, 0, std::max(0, itemsOnPage() - 1));
  } else if (KeyMap.GoToStart.Matches(*key)) {
    page_ = 0;
    cursor_ = 0;
  } else if (KeyMap.GoToEnd.Matches(*key)) {
    page_ = totalPages_ - 1;
    cursor_ = std::max(0, itemsOnPage() - 1);
  } else if (KeyMap.ShowFullHelp.Matches(*key) || KeyMap.CloseFullHelp.Matches(*key)) {
    fullHelp_ = !fullHelp_;
    updatePagination();
  }
  return {};
}

std::vector<KeyBinding> List::ShortHelp() const {
  return {KeyMap.CursorUp, KeyMap.CursorDown, KeyMap.Quit, KeyMap.ShowFullHelp};
}

std::vector<std::vector<KeyBinding>> List::FullHelp() const {
  return {{KeyMap.CursorUp, KeyMap.CursorDown, KeyMap.NextPage, KeyMap.PrevPage, KeyMap.GoToStart,
           KeyMap.GoToEnd},
          {KeyMap.Quit, KeyMap.CloseFullHelp}};
}

StyledText List::titleView() const { return Styles.TitleBar.Render(Styles.Title.Render(Title)); }

StyledText List::itemsView() const {
  if (items_.empty()) return Styles.NoItems.Render("No items.");
  StyledText out;
  const int start = page_ * perPage_;
  const int end = start + itemsOnPage();
  for (int i = start; i < end; ++i) {
    if (i > start) {
      for (int s = 0; s < delegate_.Spacing(); ++s) out += "\n";
      out += "\n";
    }
    out += delegate_.Render(*items_[static_cast<size_t>(i)], i == Index(), width_);
  }
  return out;
}

StyledText List::paginationView() const {
  if (totalPages_ < 2) return {};
  // Measured before it is built: ten thousand items make more than a thousand pages, and a
  // frame must not cost one rendered dot per page when only "3/1429" fits.
  static const std::string kDot = "•";
  const StyledText active = Styles.ActivePaginationDot.Render(kDot);
  const StyledText inactive = Styles.InactivePaginationDot.Render(kDot);
  const int64_t dotsWidth =
      active.Width() + static_cast<int64_t>(totalPages_ - 1) * inactive.Width();
  if (width_ > 0 && dotsWidth + Styles.PaginationStyle.HorizontalFrameSize() > width_) {
    return Styles.PaginationStyle.Render(
        StyledText(std::to_string(page_ + 1) + "/" + std::to_string(totalPages_)));
  }
  StyledText dots;
  for (int p = 0; p < totalPages_; ++p) dots += p == page_ ? active : inactive;
  return Styles.PaginationStyle.Render(dots);
}

StyledText List::helpView() const {
  StyledText help =
      fullHelp_ ? FullHelpView(FullHelp(), Styles.Help)
                : ShortHelpView(ShortHelp(), width_ - Styles.HelpStyle.HorizontalFrameSize(),
                                Styles.Help);
  return Styles.HelpStyle.Render(help);
}

StyledText List::View() const {
  StyledText out = titleView();
  out += "\n";
  StyledText items = itemsView();
  const int avail = itemAreaHeight();
  for (int h = items.Height(); h < avail; ++h) items += "\n";
  out += items;
  out += "\n";
  out += paginationView();
  out += "\n";
  out += helpView();
  return out;
}

}  // namespace pacedeck::components
