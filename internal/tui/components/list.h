#pragma once
// A paged list of two-line items (title and description) with a title bar, page dots and a
// help line, and a filter when switched on. No status bar.
//
// Keys: "up"/"k", "down"/"j" move the cursor; "left"/"h"/"pgup"/"b"/"u" and
// "right"/"l"/"pgdown"/"f"/"d" change the page; "home"/"g", "end"/"G" jump to the first and
// last item; "?" opens and closes the full help; "q" and "esc" quit, "ctrl+c" force-quits
// (both return the quit command). "esc" first closes what is open: the full help, then the
// filter. With filtering on, "/" starts a filter: typed text narrows the items to those whose
// filter value holds every word of it (letter case ignored), "backspace" takes a character
// back, "enter" keeps the filter and returns to the keys, "esc" drops it.

#include <memory>
#include <string>
#include <vector>

#include "internal/tui/components/help.h"
#include "internal/tui/components/key_binding.h"
#include "internal/tui/components/style.h"
#include "internal/tui/msg.h"

namespace pacedeck::components {

class ListItem {
 public:
  virtual ~ListItem() = default;
  virtual std::string Title() const = 0;
  virtual std::string Description() const = 0;
  // The text a filter would match; this list has no filter but items still name one.
  virtual std::string FilterValue() const = 0;
};
using ListItemPtr = std::shared_ptr<const ListItem>;

struct DefaultItemStyles {
  Style NormalTitle;
  Style NormalDesc;
  Style SelectedTitle;
  Style SelectedDesc;
};
DefaultItemStyles NewDefaultItemStyles();

// Draws an item as its title line and, when shown, its description line.
struct DefaultDelegate {
  bool ShowDescription = true;
  DefaultItemStyles Styles = NewDefaultItemStyles();

  int Height() const { return ShowDescription ? 2 : 1; }
  int Spacing() const { return 1; }
  // `width` 0 means no cutting.
  StyledText Render(const ListItem& item, bool selected, int width) const;
};
DefaultDelegate NewDefaultDelegate();

struct ListKeyMap {
  KeyBinding CursorUp;
  KeyBinding CursorDown;
  KeyBinding PrevPage;
  KeyBinding NextPage;
  KeyBinding GoToStart;
  KeyBinding GoToEnd;
  KeyBinding Filter;
  KeyBinding ClearFilter;
  KeyBinding CancelWhileFiltering;
  KeyBinding AcceptWhileFiltering;
  KeyBinding ShowFullHelp;
  KeyBinding CloseFullHelp;
  KeyBinding Quit;
  KeyBinding ForceQuit;
};
ListKeyMap DefaultListKeyMap();

struct ListStyles {
  Style TitleBar;
  Style Title;
  Style NoItems;
  Style PaginationStyle;
  Style ActivePaginationDot;
  Style InactivePaginationDot;
  Style HelpStyle;
  Style FilterPrompt;
  Style FilterCursor;
  HelpStyles Help;
};

enum class FilterState { Unfiltered, Filtering, FilterApplied };
// The longest filter; what is typed or pasted beyond it is dropped.
inline constexpr size_t kMaxFilterChars = 200;
ListStyles DefaultListStyles();

class List {
 public:
  List(std::vector<ListItemPtr> items, DefaultDelegate delegate, int width, int height);

  std::string Title;
  ListStyles Styles = DefaultListStyles();
  ListKeyMap KeyMap = DefaultListKeyMap();
  // Shown in place of the items when there are none, and when the filter matches none.
  std::string EmptyText = "No items.";
  std::string NoMatchesText = "No matches.";
  // Off: no help line of its own, and "?" is left to the owner (a screen with one key bar for
  // all its keys).
  bool ShowHelp = true;
  // The owner's keys, shown in the short and the full help after the list's own.
  std::vector<KeyBinding> AdditionalShortHelpKeys;
  std::vector<KeyBinding> AdditionalFullHelpKeys;

  void SetFilteringEnabled(bool on);
  FilterState GetFilterState() const { return filterState_; }
  const std::string& FilterValue() const { return filterText_; }
  // Whether text typed into the filter was dropped at kMaxFilterChars since the filter was
  // last cleared or shortened.
  bool FilterCut() const { return filterCut_; }
  void ResetFilter();
  // The items the filter lets through (all of them without a filter), in order.
  const std::vector<ListItemPtr>& VisibleItems() const { return visible_; }
  void SetItems(std::vector<ListItemPtr> items);
  const std::vector<ListItemPtr>& Items() const { return items_; }

  // Negative sizes count as 0.
  void SetSize(int width, int height);
  void SetHeight(int height);
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Position of the selected item among the visible items; 0 for an empty list.
  int Index() const { return page_ * perPage_ + cursor_; }
  // The item at the cursor, or nullptr when there is none.
  ListItemPtr SelectedItem() const;
  void Select(int index);
  // The position among the visible items of the item drawn on row `row` of View (0 is its
  // first row, the title's), or -1 for a row without one (the title, a gap, the page dots).
  int ItemAt(int row) const;
  int Page() const { return page_; }
  int PerPage() const { return perPage_; }
  int TotalPages() const { return totalPages_; }
  bool ShowingFullHelp() const { return fullHelp_; }

  tui::Cmd Update(const tui::Msg& msg);
  StyledText View() const;

  std::vector<KeyBinding> ShortHelp() const;
  std::vector<std::vector<KeyBinding>> FullHelp() const;

 private:
  int itemsOnPage() const;
  void cursorUp();
  void cursorDown();
  void updatePagination();
  void updateKeybindings();
  StyledText titleView() const;
  StyledText itemsView() const;
  StyledText paginationView() const;
  StyledText helpView() const;
  int itemAreaHeight() const;
  // `narrowed`: the filter only grew at its end since the last call.
  void applyFilter(bool narrowed = false);
  bool updateFiltering(const tui::KeyMsg& key);

  std::vector<ListItemPtr> items_;
  std::vector<ListItemPtr> visible_;
  bool filteringEnabled_ = false;
  FilterState filterState_ = FilterState::Unfiltered;
  std::string filterText_;
  bool filterCut_ = false;
  DefaultDelegate delegate_;
  int width_ = 0;
  int height_ = 0;
  int page_ = 0;
  int cursor_ = 0;
  int perPage_ = 1;
  int totalPages_ = 1;
  bool fullHelp_ = false;
};

}  // namespace pacedeck::components
