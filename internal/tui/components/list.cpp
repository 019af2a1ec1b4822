/*
 * Holds a list of items with a filter and pages, moves a selection through it by key and renders
 * it as text. items_ is the full list and visible_ what the filter lets through; page_ and cursor_
 * together are a position in visible_. Changes to the size, the filter or the help go through
 * updatePagination, which measures the parts around the items, derives the page size from what is
 * left and enables the keys that apply. View stacks those same parts, so both must agree on which
 * ones are drawn.
 */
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

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The blank-separated words of `filter`, in lower case.
std::vector<std::string> filterWords(const std::string& filter) {
  const std::string f = lowerASCII(filter);
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < f.size()) {
    const size_t start = f.find_first_not_of(' ', pos);
    // Only blanks are left. A filter made of blanks alone gives no words, and then every item
    // matches.
    if (start == std::string::npos) break;
    size_t end = f.find(' ', start);
    if (end == std::string::npos) end = f.size();
    words.push_back(f.substr(start, end - start));
    pos = end;
  }
  return words;
}

// Every word occurs in `value`, ASCII letter case ignored.
bool matches(const std::string& value, const std::vector<std::string>& words) {
  const std::string v = lowerASCII(value);
  for (const std::string& w : words) {
    if (v.find(w) == std::string::npos) return false;
  }
  return true;
}

size_t characters(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

// A key that types a character (not a named key such as "enter" or "alt+x").
bool typesText(const std::string& key) {
  if (key.empty()) return false;
  const auto first = static_cast<unsigned char>(key[0]);
  // A single byte types text unless it is a control character or delete. Names such as "enter"
  // start below 0xc0 and are turned away next; what remains must be exactly one decoded character.
  if (key.size() == 1) return first >= 0x20 && first != 0x7f;
  if (first < 0xc0) return false;
  size_t pos = 0;
  tui::DecodeRune(key, pos);
  return pos == key.size();
}

void popLastCharacter(std::string& text) {
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((c & 0xc0) != 0x80) return;  // the lead byte of the last character is gone too
  }
}

}  // namespace

DefaultItemStyles NewDefaultItemStyles() {
  DefaultItemStyles s;
  s.NormalTitle = Style().PaddingLeft(2);
  s.NormalDesc = s.NormalTitle.Foreground(245);
  // DefaultDelegate::Render takes the text width from NormalTitle for both looks, so the selected
  // styles need the same frame width: a border and one blank here against two blanks there.
  // Otherwise the text would shift or be cut wrongly when selected.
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
  // "esc" is in several bindings. Which one acts is settled by the enabled flags and the order of
  // checks in Update, so a change to the keys here has to be checked against both.
  ListKeyMap k;
  k.CursorUp = {{"up", "k"}, "↑/k", "up"};
  k.CursorDown = {{"down", "j"}, "↓/j", "down"};
  k.PrevPage = {{"left", "h", "pgup", "b", "u"}, "←/h/pgup", "prev page"};
  k.NextPage = {{"right", "l", "pgdown", "f", "d"}, "→/l/pgdn", "next page"};
  k.GoToStart = {{"home", "g"}, "g/home", "go to start"};
  k.GoToEnd = {{"end", "G"}, "G/end", "go to end"};
  k.Filter = {{"/"}, "/", "filter"};
  k.ClearFilter = {{"esc"}, "esc", "clear filter"};
  k.CancelWhileFiltering = {{"esc"}, "esc", "cancel"};
  k.AcceptWhileFiltering = {{"enter"}, "enter", "apply filter"};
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
  s.FilterPrompt = Style().Foreground(62).Bold();
  s.FilterCursor = Style().Foreground(170);
  return s;
}

// visible_ is copied from items_ after that has taken over the argument, so items_ must be
// declared before visible_ in the class.
List::List(std::vector<ListItemPtr> items, DefaultDelegate delegate, int width, int height)
    : items_(std::move(items)),
      visible_(items_),
      delegate_(std::move(delegate)),
      width_(std::max(width, 0)),
      height_(std::max(height, 0)) {
  updatePagination();
}

// The selection is kept by position, not by item: with position 7 selected and 5 items visible
// afterwards, Select clamps it to 4.
void List::SetItems(std::vector<ListItemPtr> items) {
  items_ = std::move(items);
  const int index = Index();
  applyFilter();
  Select(index);
}

void List::SetFilteringEnabled(bool on) {
  filteringEnabled_ = on;
  if (!on) ResetFilter();
  updatePagination();
}

void List::ResetFilter() {
  filterText_.clear();
  filterCut_ = false;
  // Set before applyFilter, whose updatePagination reads the state to measure the right title and
  // enable the right keys.
  filterState_ = FilterState::Unfiltered;
  applyFilter();
  Select(0);
}

void List::applyFilter(bool narrowed) {
  if (filterText_.empty()) {
    visible_ = items_;
  } else {
    // Text added at the end can only narrow the filter: what it now lets through is among what
    // it let through before.
    const std::vector<ListItemPtr> from = narrowed ? std::move(visible_) : items_;
    const std::vector<std::string> words = filterWords(filterText_);
    // After the move visible_ has unspecified contents, and without it the previous result; both
    // must go before matches are added.
    visible_.clear();
    for (const auto& item : from) {
      if (matches(item->FilterValue(), words)) visible_.push_back(item);
    }
  }
  updatePagination();
}

void List::SetSize(int width, int height) {
  // A terminal smaller than the screen's own rows asks for less than nothing.
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  updatePagination();
}

void List::SetHeight(int height) { SetSize(width_, height); }

ListItemPtr List::SelectedItem() const {
  const int i = Index();
  if (visible_.empty() || i < 0 || i >= static_cast<int>(visible_.size())) return nullptr;
  return visible_[static_cast<size_t>(i)];
}

// Splits a position into page and cursor: 7 at 3 a page is page 2, cursor 1. Out-of-range
// positions are clamped, to 0 for an empty list. The division needs perPage_ to be at least 1,
// which updatePagination ensures.
void List::Select(int index) {
  const int n = static_cast<int>(visible_.size());
  index = std::clamp(index, 0, std::max(0, n - 1));
  page_ = index / perPage_;
  cursor_ = index % perPage_;
}

// Maps a row of the rendered list to a position in visible_, or -1 for the title, a gap or the
// space below the items. With a title of 2 rows, items of 2 and gaps of 1, row 6 has offset 4: 4 %
// 3 = 1 is inside an item and 4 / 3 = 1 is the second on the page. Row 4 has offset 2 and is a
// gap.
int List::ItemAt(int row) const {
  if (items_.empty() || visible_.empty()) return -1;
  const int offset = row - titleView().Height();  // the items start below the title bar
  if (offset < 0) return -1;
  const int stride = delegate_.Height() + delegate_.Spacing();
  if (offset % stride >= delegate_.Height()) return -1;
  const int onPage = offset / stride;
  if (onPage >= itemsOnPage()) return -1;
  return page_ * perPage_ + onPage;
}

int List::itemsOnPage() const {
  const int n = static_cast<int>(visible_.size());
  const int start = page_ * perPage_;
  // The last page may be partly filled: 7 items at 3 a page leave 1 on page 2.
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
  // Counted after page_ has changed, so the cursor lands on the last item of the page before.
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

// Renders the parts in order to measure them, so the result depends on the current page count,
// filter state and enabled keys. It is negative when those parts alone are taller than the list.
int List::itemAreaHeight() const {
  return height_ - titleView().Height() - paginationView().Height() -
         (ShowHelp ? helpView().Height() : 0);
}

void List::updatePagination() {
  // Read before perPage_ changes, because page_ and cursor_ mean a position only with the page
  // size they were made for: position 7 is page 1, cursor 2 at 5 a page, but page 2, cursor 1 at
  // 3.
  const int index = Index();
  // Twice: the help's height depends on which page keys are enabled, and they on the pages.
  for (int round = 0; round < 2; ++round) {
    const int avail = itemAreaHeight();
    // n items need n heights and n - 1 gaps, hence the extra gap in the dividend: 10 rows with
    // items of 2 and gaps of 1 give 11 / 3 = 3, using 8 rows, while a fourth would need 11.
    const int per = (avail + delegate_.Spacing()) / (delegate_.Height() + delegate_.Spacing());
    perPage_ = std::max(1, per);
    const int n = static_cast<int>(visible_.size());
    totalPages_ = std::max(1, (n + perPage_ - 1) / perPage_);
    updateKeybindings();
  }
  Select(index);
}

// A disabled binding neither matches a key nor appears in the help, so these flags steer both.
// ClearFilter must be off when no filter is applied, or it would keep "esc" from reaching Quit.
void List::updateKeybindings() {
  const bool hasItems = !visible_.empty();
  const bool hasPages = totalPages_ > 1;
  const bool typing = filterState_ == FilterState::Filtering;
  // Asks items_, not visible_: a filter that matches nothing must stay editable.
  KeyMap.Filter.enabled = filteringEnabled_ && !typing && !items_.empty();
  KeyMap.ClearFilter.enabled = filterState_ == FilterState::FilterApplied;
  KeyMap.CancelWhileFiltering.enabled = typing;
  KeyMap.AcceptWhileFiltering.enabled = typing;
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
  // Checked first so that it also works while a filter is being typed, when the other keys go to
  // updateFiltering and "q" is just a letter.
  if (KeyMap.ForceQuit.Matches(*key)) return tui::Quit;
  if (filterState_ == FilterState::Filtering) {
    updateFiltering(*key);
    return {};
  }
  // "esc" closes what is open before it ends anything.
  if (fullHelp_ && key->String() == "esc") {
    fullHelp_ = false;
    updatePagination();
    return {};
  }
  // Has to come before Quit, which also lists "esc".
  if (KeyMap.ClearFilter.Matches(*key)) {
    ResetFilter();
    return {};
  }
  if (KeyMap.Filter.Matches(*key)) {
    // filterText_ is kept, so "/" on an applied filter goes on editing it.
    filterState_ = FilterState::Filtering;
    updatePagination();
    return {};
  }
  if (KeyMap.Quit.Matches(*key)) return tui::Quit;
  if (KeyMap.CursorUp.Matches(*key)) {
    cursorUp();
  } else if (KeyMap.CursorDown.Matches(*key)) {
    cursorDown();
  } else if (KeyMap.PrevPage.Matches(*key)) {
    if (page_ > 0) --page_;
    // The cursor keeps its row across pages; a shorter last page pulls it up to its last item.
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
  } else if (ShowHelp &&
             (KeyMap.ShowFullHelp.Matches(*key) || KeyMap.CloseFullHelp.Matches(*key))) {
    fullHelp_ = !fullHelp_;
    updatePagination();
  }
  return {};
}

bool List::updateFiltering(const tui::KeyMsg& key) {
  const std::string& k = key.String();
  if (KeyMap.CancelWhileFiltering.Matches(key)) {
    ResetFilter();
  } else if (KeyMap.AcceptWhileFiltering.Matches(key)) {
    // Accepting an empty text leaves nothing to clear, so "esc" quits again.
    filterState_ = filterText_.empty() ? FilterState::Unfiltered : FilterState::FilterApplied;
    updatePagination();
  } else if (k == "backspace") {
    popLastCharacter(filterText_);
    filterCut_ = false;
    // A shorter text can let more through, so this pass starts from all items, not from the
    // visible ones.
    applyFilter();
    Select(0);
  } else if (k == "up") {
    cursorUp();
  } else if (k == "down") {
    cursorDown();
  } else if (typesText(k)) {
    // A paste of any length costs no more than the longest filter: the rest is dropped.
    if (filterCut_ || characters(filterText_) >= kMaxFilterChars) {
      // Once set, this spares counting the text again for each further character. Backspace and
      // ResetFilter, which shorten the text, clear it.
      filterCut_ = true;
      return true;
    }
    filterText_ += k;
    applyFilter(/*narrowed=*/true);
    Select(0);
  } else {
    return false;
  }
  return true;
}

std::vector<KeyBinding> List::ShortHelp() const {
  if (filterState_ == FilterState::Filtering) {
    return {KeyMap.AcceptWhileFiltering, KeyMap.CancelWhileFiltering};
  }
  std::vector<KeyBinding> out = {KeyMap.CursorUp, KeyMap.CursorDown, KeyMap.Filter,
                                 KeyMap.ClearFilter};
  out.insert(out.end(), AdditionalShortHelpKeys.begin(), AdditionalShortHelpKeys.end());
  // These two come last, so they are the first to go when the line is too narrow.
  out.push_back(KeyMap.Quit);
  out.push_back(KeyMap.ShowFullHelp);
  return out;
}

std::vector<std::vector<KeyBinding>> List::FullHelp() const {
  std::vector<std::vector<KeyBinding>> out = {
      {KeyMap.CursorUp, KeyMap.CursorDown, KeyMap.NextPage, KeyMap.PrevPage, KeyMap.GoToStart,
       KeyMap.GoToEnd}};
  if (!AdditionalFullHelpKeys.empty()) out.push_back(AdditionalFullHelpKeys);
  out.push_back({KeyMap.Filter, KeyMap.ClearFilter, KeyMap.Quit, KeyMap.CloseFullHelp});
  return out;
}

StyledText List::titleView() const {
  if (filterState_ != FilterState::Filtering) {
    return Styles.TitleBar.Render(Styles.Title.Render(Title));
  }
  // The filter being typed takes the title's place, cut to the width with its cursor kept.
  const int room = width_ > 0 ? width_ - Styles.Title.HorizontalFrameSize() - 9 : 0;
  StyledText line = Styles.FilterPrompt.Render("Filter: ");
  line += StyledText(room > 0 ? TruncateWithTail(singleLine(filterText_), room)
                              : singleLine(filterText_));
  line += Styles.FilterCursor.Render("█");
  return Styles.TitleBar.Render(Style().MarginLeft(Styles.Title.GetMarginLeft()).Render(line));
}

StyledText List::itemsView() const {
  if (items_.empty()) return Styles.NoItems.Render(EmptyText);
  if (visible_.empty()) return Styles.NoItems.Render(NoMatchesText);
  StyledText out;
  const int start = page_ * perPage_;
  const int end = start + itemsOnPage();
  for (int i = start; i < end; ++i) {
    if (i > start) {
      // These breaks make the blank rows and the one after them ends the item's last line; ItemAt
      // relies on the same distance between items.
      for (int s = 0; s < delegate_.Spacing(); ++s) out += "\n";
      out += "\n";
    }
    out += delegate_.Render(*visible_[static_cast<size_t>(i)], i == Index(), width_);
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
  // In 64 bits, since the product could exceed an int. Ten one-column dots in a frame of 2 need 12
  // columns; at width 11 the first page shows "1/10" instead.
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
  // Fills the item area with blank rows so that pagination and help stay at the bottom when a page
  // is short. Nothing is added when the items are already taller than the area.
  for (int h = items.Height(); h < avail; ++h) items += "\n";
  out += items;
  out += "\n";
  out += paginationView();
  if (!ShowHelp) return out;
  out += "\n";
  out += helpView();
  return out;
}

}  // namespace pacedeck::components
