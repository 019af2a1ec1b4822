#include "internal/tui/screens/activity_list.h"

#include <fmt/printf.h>

#include <algorithm>
#include <iterator>

#include "internal/garmin/sync.h"
#include "internal/trends/records.h"
#include "internal/tui/display_width.h"
#include "internal/tui/keys.h"
#include "tether/types/figures.h"

namespace pacedeck::screens {
namespace {

constexpr auto kTickEvery = std::chrono::milliseconds(100);
// Two presses on one item within this time open it.
constexpr auto kDoubleClick = std::chrono::milliseconds(400);
constexpr std::string_view kSpinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

// One of the screen's keys: on the bar when `bar`, in the overlay's column `group`.
components::KeyBinding key(std::vector<std::string> keys, std::string help, std::string desc,
                           bool enabled, bool bar, int group, std::string fullDesc = {}) {
  return components::KeyBinding{.keys = std::move(keys),
                                .helpKey = std::move(help),
                                .helpDesc = std::move(desc),
                                .enabled = enabled,
                                .bar = bar,
                                .group = group,
                                .fullDesc = std::move(fullDesc),
                                .help = true};
}

// Every line of `text` cut to `width` cells, "…" marking a cut; 0 cuts nothing.
tui::StyledText cutLines(const tui::StyledText& text, int width) {
  if (width <= 0) return text;
  std::vector<tui::Line> lines;
  for (const tui::Line& l : text.lines()) {
    if (l.Width() <= width) {
      lines.push_back(l);
      continue;
    }
    // Blanks that only square a block off are not text: cut them without a mark.
    std::string plain = l.Plain();
    plain.erase(plain.find_last_not_of(' ') + 1);
    if (tui::DisplayWidth(plain) <= width) {
      lines.push_back(tui::TruncateLine(l, width));
      continue;
    }
    tui::Line cut = tui::TruncateLine(l, std::max(0, width - 1));
    tui::Span tail{"…", l.spans.empty() ? tui::Color{} : l.spans.back().fg, false};
    cut.Append(tail);
    lines.push_back(std::move(cut));
  }
  return tui::StyledText::FromLines(std::move(lines));
}

components::DefaultDelegate listDelegate() {
  components::DefaultDelegate d = components::NewDefaultDelegate();
  d.Styles.SelectedTitle = d.Styles.SelectedTitle.Foreground(170).BorderLeftForeground(170);
  d.Styles.SelectedDesc = d.Styles.SelectedDesc.Foreground(243);
  return d;
}

// An error can carry a response body of many lines; the status line has room for one, and the
// start of the text is the part that says what failed.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Releases the store's lock on every way out of a synchronisation.
class lockRelease {
 public:
  explicit lockRelease(const storage::ActivityStorage& s) : storage_(s) {}
  ~lockRelease() { (void)storage_.ReleaseLock(); }
  lockRelease(const lockRelease&) = delete;
  lockRelease& operator=(const lockRelease&) = delete;

 private:
  const storage::ActivityStorage& storage_;
};

}  // namespace

std::string activityItem::Title() const {
  return fmt::format("{} - {}", tether::types::DayText(summaries_->Date(at_)),
                     summaries_->Name(at_));
}

std::string activityItem::Description() const {
  return summaries_->Activity(at_).FormattedSummary();
}

std::string activityItem::FilterValue() const {
  return fmt::format("{} {}", summaries_->Name(at_), summaries_->Type(at_));
}

ActivityRef activityItem::activity() const {
  return std::make_shared<const models::Activity>(summaries_->Activity(at_));
}

std::vector<components::ListItemPtr> activityItems(
    std::shared_ptr<const storage::SummaryList> summaries) {
  // One allocation for every item, not one each: the items of a large store cost a few bytes.
  struct Block {
    std::shared_ptr<const storage::SummaryList> summaries;
    std::vector<activityItem> items;
  };
  auto block = std::make_shared<Block>();
  block->summaries = std::move(summaries);
  const size_t n = block->summaries ? block->summaries->size() : 0;
  block->items.reserve(n);
  for (size_t i = 0; i < n; ++i) block->items.emplace_back(block->summaries.get(), i);
  std::vector<components::ListItemPtr> out;
  out.reserve(n);
  for (const activityItem& item : block->items) out.emplace_back(block, &item);
  return out;
}

ActivityList::ActivityList(const storage::ActivityStorage& storage,
                           garmin::GarminClient& garminClient, SteadyClock clock)
    : list_({}, listDelegate(), 0, 0),
      storage_(storage),
      garminClient_(garminClient),
      clock_(clock ? std::move(clock) : SteadyClock(std::chrono::steady_clock::now)) {
  list_.Title = "Activities";
  list_.Styles.Title = components::Style().MarginLeft(2).Foreground(62).Bold();
  list_.SetFilteringEnabled(true);
  list_.EmptyText = "No activities yet: press s to sync";
  list_.NoMatchesText = "No activity matches the filter: esc clears it";
  // The screen draws one key bar for all its keys; "esc" never ends the program ("q" does,
  // through the shell).
  list_.ShowHelp = false;
  list_.KeyMap.Quit.enabled = false;
  layout();
}

std::shared_ptr<ActivityList> NewActivityList(const storage::ActivityStorage& storage,
                                              garmin::GarminClient& garminClient,
                                              SteadyClock clock) {
  return std::make_shared<ActivityList>(storage, garminClient, std::move(clock));
}

void ActivityList::Cancel() {
  stop_.request_stop();
  // A sign-in waiting for a code gives up, so that it ends with the interface.
  if (codes_) codes_->Close();
}

bool ActivityList::TakesText() const {
  return askingCode_ || list_.GetFilterState() == components::FilterState::Filtering;
}

void ActivityList::layout() {
  const auto& visible = list_.VisibleItems();
  std::string title = "Activities";
  if (!visible.empty()) {
    title += fmt::format(" {}/{}", list_.Index() + 1, visible.size());
  }
  if (list_.GetFilterState() == components::FilterState::FilterApplied) {
    title += fmt::format(" of {} • \"{}\"", list_.Items().size(), list_.FilterValue());
  }
  list_.Title = std::move(title);
  if (list_.Height() != std::max(height_ - chromeRows(), 0)) list_.SetHeight(height_ - chromeRows());
}

int ActivityList::chromeRows() const {
  // The frame is the list, the key bar (or the help) and the status: the list gets what they
  // leave.
  return keysView().Height() + statusView().Height();
}

KeyList ActivityList::keys() const {
  const bool typing = TakesText();
  const bool items = !list_.VisibleItems().empty();
  const bool pages = list_.TotalPages() > 1;
  const bool filtered = list_.GetFilterState() == components::FilterState::FilterApplied;
  KeyList k;
  if (typing) {
    k.push_back(key({}, "type", "to filter", true, true, 0, "filter by name and sport"));
    k.push_back(key({"up", "down"}, "↑↓", "move", items, false, 0));
    k.push_back(key({"enter"}, "enter", "apply filter", true, true, 0));
    k.push_back(key({"esc"}, "esc", "cancel filter", true, true, 0));
  } else {
    k.push_back(key({"up", "k", "down", "j"}, "↑↓", "navigate", items, true, 0));
    k.back().help = false;  // the two below say it in the help
    k.push_back(key({"up", "k"}, "↑/k", "up", items, false, 0));
    k.push_back(key({"down", "j"}, "↓/j", "down", items, false, 0));
    k.push_back(key({"right", "l", "pgdown", "f", "d"}, "→/l/pgdn", "next page", pages, false, 0));
    k.push_back(key({"left", "h", "pgup", "b", "u"}, "←/h/pgup", "prev page", pages, false, 0));
    k.push_back(key({"home", "g"}, "g/home", "go to start", items, false, 0));
    k.push_back(key({"end", "G"}, "G/end", "go to end", items, false, 0));
    k.push_back(key({"enter"}, "enter", "view", items, true, 1, "view activity"));
    k.push_back(key({"s"}, "s", "sync", !isLoading_, true, 1, "sync the latest 50"));
    k.push_back(key({"S"}, "S", "sync all", !isLoading_, false, 1, "sync the whole history"));
    k.push_back(
        key({"/"}, "/", "filter", !list_.Items().empty(), true, 1, "filter by name and sport"));
    k.push_back(key({"t"}, "t", "trends", true, false, 1, "trends, calendar, personal bests"));
    k.push_back(key({"esc"}, "esc", "clear filter", filtered, true, 2));
  }
  AddShellKeys(k, typing, 2);
  if (!typing) {
    k.push_back(key({"?"}, "?", fullHelp_ ? "close help" : "help", true, !fullHelp_, 2));
    k.push_back(key({"esc"}, "esc", "close help", fullHelp_, false, 2,
                    "close help or filter; never quits"));
  }
  return k;
}

tui::StyledText ActivityList::keysView() const {
  return fullHelp_ ? KeyHelp(keys()) : KeyBar(keys(), width_);
}

tui::Cmd ActivityList::Init() {
  tui::Cmd codes = codes_ ? waitForCode(codes_) : tui::Cmd{};
  return tui::Batch({loadActivitiesCmd(), signInCmd(), std::move(codes)});
}

tui::Cmd ActivityList::waitForCode(std::shared_ptr<CodeRequests> codes) {
  return [codes = std::move(codes)]() -> tui::Msg {
    if (!codes->WaitForAsk()) return {};
    return codeAskedMsg{};
  };
}

tui::Msg ActivityList::signIn(garmin::GarminClient& garminClient) {
  garmin::NoopLogger noop;
  auto st = garminClient.Connect(&noop);
  return signInMsg{st ? std::nullopt : std::optional<tether::Error>(st.error())};
}

tui::Cmd ActivityList::signInCmd() const {
  garmin::GarminClient* c = &garminClient_;
  return [c] { return signIn(*c); };
}

namespace {

tui::Msg loadedMsg(storage::SummaryList& list, bool everyFileChecked) {
  activitiesLoadedMsg msg;
  msg.everyFileChecked = everyFileChecked;
  msg.activities = std::make_shared<const storage::SummaryList>(std::move(list));
  return msg;
}

}  // namespace

tui::Msg ActivityList::loadActivities(const storage::ActivityStorage& storage) {
  // The list needs the summaries only: the series stay in the files until a detail screen
  // asks for them. The first frame comes from the index; the files are checked after it.
  auto loaded = storage.ReadSummaries(storage::SummaryCheck::DirectoryOnly);
  if (!loaded) return syncErrorMsg{loaded.error()};
  return loadedMsg(loaded->list, loaded->everyFileChecked);
}

tui::Msg ActivityList::checkActivities(const storage::ActivityStorage& storage) {
  auto checked = storage.ReadSummaries(storage::SummaryCheck::EveryFile,
                                       /*listWhenUnchanged=*/false);
  if (!checked) return syncErrorMsg{checked.error()};
  if (!checked->changed) return activitiesCheckedMsg{};
  return loadedMsg(checked->list, true);
}

void SyncFeed::Post(std::string line) {
  {
    std::lock_guard lock(mu_);
    pending_ = std::move(line);
  }
  cv_.notify_all();
}

void SyncFeed::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<std::string> SyncFeed::Next() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return pending_ || closed_; });
  std::optional<std::string> line = std::move(pending_);
  pending_.reset();
  return line;
}

tui::Msg ActivityList::syncActivities(const storage::ActivityStorage& storage,
                                      garmin::GarminClient& garminClient, bool all,
                                      SyncFeed* feed, const std::set<std::string>& known,
                                      std::stop_token stop) {
  if (auto locked = storage.AcquireLock(); !locked) return syncErrorMsg{locked.error()};
  lockRelease release(storage);
  garmin::NoopLogger noop;
  (void)storage.RemoveStaleTemporaries();
  garmin::SyncEvents events;
  if (feed != nullptr) {
    events.progress = [feed](const std::string& line) { feed->Post(line); };
    // The series fetch is where a sync spends its time: its count keeps the line moving.
    events.taking = [feed](int64_t index, int64_t total) {
      feed->Post(fmt::format("Series {}/{}", index, total));
    };
  }
  // The first failed save ends the sync; the status line says how far it got (the activities
  // before it stay saved).
  std::optional<tether::Error> failed;
  events.saveFailed = [&failed](int64_t index, int64_t total, const models::Activity&,
                                const tether::Error& e) {
    failed = tether::Error::Wrap(fmt::format("saved {} of {} activities: ", index - 1, total), e);
    return false;
  };
  int added = 0;
  events.saved = [&known, &added](int64_t, int64_t, const models::Activity& a) {
    added += known.count(a.ID) == 0 ? 1 : 0;
  };
  // A stop ends the requests at once and lets no further save start; each save is whole.
  auto report = garmin::SyncActivities(garminClient, storage, garmin::SyncOptions{.all = all},
                                       stop, &noop, events);
  if (stop.stop_requested()) return syncErrorMsg{tether::Error::New("sync cancelled")};
  if (failed) return syncErrorMsg{*failed};
  if (!report) return syncErrorMsg{report.error()};
  return syncCompleteMsg{static_cast<int>(report->listed), added,
                         static_cast<int>(report->unreadable)};
}

tui::Cmd ActivityList::loadActivitiesCmd() const {
  const storage::ActivityStorage* s = &storage_;
  return [s] { return loadActivities(*s); };
}

tui::Cmd ActivityList::loadAfterSyncCmd(std::shared_ptr<const storage::SummaryList> before) const {
  const storage::ActivityStorage* s = &storage_;
  return [s, before = std::move(before)]() -> tui::Msg {
    tui::Msg msg = loadActivities(*s);
    const auto* loaded = msg.As<activitiesLoadedMsg>();
    if (loaded == nullptr || !before || !loaded->activities) return msg;
    auto was = trends::RowsFrom(*before);
    auto now = trends::RowsFrom(*loaded->activities);
    (void)trends::DropImplausible(was);
    (void)trends::DropImplausible(now);
    activitiesLoadedMsg out = *loaded;
    out.newBests = trends::NewBestsText(trends::NewBests(was, now));
    return out;
  };
}

tui::Cmd ActivityList::syncActivitiesCmd() { return syncCmd(false); }

tui::Cmd ActivityList::syncAllCmd() { return syncCmd(true); }

tui::Cmd ActivityList::syncCmd(bool all) {
  feed_ = std::make_shared<SyncFeed>();
  // The feed closes when the sync's command is done with, run or dropped, so the waiting
  // command never outlives it.
  struct closer {
    explicit closer(std::shared_ptr<SyncFeed> f) : feed(std::move(f)) {}
    closer(const closer&) = delete;
    closer& operator=(const closer&) = delete;
    ~closer() { feed->Close(); }
    std::shared_ptr<SyncFeed> feed;
  };
  auto close = std::make_shared<closer>(feed_);
  const storage::ActivityStorage* s = &storage_;
  garmin::GarminClient* c = &garminClient_;
  std::shared_ptr<SyncFeed> feed = feed_;
  std::set<std::string> known;
  for (const auto& item : list_.Items()) {
    if (const auto* a = dynamic_cast<const activityItem*>(item.get())) known.emplace(a->ID());
  }
  tui::Cmd sync = [s, c, all, close, known = std::move(known), stop = stop_.get_token()] {
    tui::Msg done = syncActivities(*s, *c, all, close->feed.get(), known, stop);
    // Done with the feed now, not when the command goes: a sync that posted nothing must not
    // keep the waiting command waiting.
    close->feed->Close();
    return done;
  };
  return tui::Batch({std::move(sync), waitForProgress(feed)});
}

tui::Cmd ActivityList::waitForProgress(std::shared_ptr<SyncFeed> feed) {
  return [feed = std::move(feed)]() -> tui::Msg {
    auto line = feed->Next();
    if (!line) return {};
    return syncProgressMsg{feed.get(), std::move(*line)};
  };
}

tui::Cmd ActivityList::setLoading(bool value) { return tui::Send(loadingMsg{value}); }

tui::UpdateResult ActivityList::Update(const tui::Msg& msg) {
  tui::UpdateResult r = handle(msg);
  layout();
  return r;
}

tui::UpdateResult ActivityList::handle(const tui::Msg& msg) {
  if (const auto* done = msg.As<syncCompleteMsg>()) {
    statusMsg_ = fmt::format("Synced {} activities, {} new", done->count, done->added);
    if (done->unreadable > 0)
      statusMsg_ += fmt::format("; {} entries could not be read", done->unreadable);
    feed_.reset();
    progress_.clear();
    return Keep(tui::Batch({loadAfterSyncCmd(summaries_), setLoading(false)}));
  }
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->Width;
    height_ = size->Height;
    // One relayout of the list per resize: a storm of them must not fall behind.
    list_.SetSize(size->Width, size->Height - chromeRows());
    return Keep();
  }
  if (msg.Is<syncTickMsg>()) {
    ticking_ = isLoading_;
    if (!isLoading_) return Keep();
    ++spinnerFrame_;
    return Keep(tui::After(kTickEvery, syncTickMsg{}));
  }
  if (msg.Is<codeAskedMsg>()) {
    askingCode_ = true;
    code_.clear();
    return Keep();
  }
  if (const auto* mouse = msg.As<tui::MouseMsg>()) return Keep(handleMouse(*mouse));
  if (const auto* key = msg.As<tui::KeyMsg>()) {
    if (askingCode_) return typeCode(key->String());
    if (TakesText()) return Keep(list_.Update(msg));
    if (key->String() == "?") {
      fullHelp_ = !fullHelp_;
      return Keep();
    }
    if (key->String() == "esc" && fullHelp_) {
      fullHelp_ = false;
      return Keep();
    }
    if ((key->String() == "s" || key->String() == "S") && !isLoading_) {
      // The flag goes up here rather than through a loadingMsg sent beside the sync: such a
      // message could be handled after a quick sync's own loadingMsg(false) and leave the
      // indicator on for good, and until it arrived a second "s" would start a second sync.
      isLoading_ = true;
      progress_.clear();
      syncStarted_ = clock_();
      spinnerFrame_ = 0;
      tui::Cmd tick;
      if (!ticking_) {
        ticking_ = true;
        tick = tui::After(kTickEvery, syncTickMsg{});
      }
      tui::Cmd sync = key->String() == "s" ? syncActivitiesCmd() : syncAllCmd();
      return Keep(tui::Batch({std::move(sync), std::move(tick)}));
    }
    if (key->String() == "enter") {
      if (tui::Cmd open = openSelected()) return Keep(std::move(open));
    }
    return Keep(list_.Update(msg));
  }
  if (const auto* signedIn = msg.As<signInMsg>()) {
    // A sync under way signs in by itself and reports its own outcome.
    if (signedIn->err && !isLoading_) {
      statusMsg_ = components::Style().Foreground(196).MarginTop(1).Render(fmt::format(
          "⚠️  Sign-in failed: {}\nPress 's' to retry", oneLine(signedIn->err->Text())));
    }
    return Keep();
  }
  if (const auto* p = msg.As<syncProgressMsg>()) {
    if (!feed_ || p->feed != feed_.get()) return Keep();
    progress_ = oneLine(p->line);
    return Keep(waitForProgress(feed_));
  }
  if (const auto* failed = msg.As<syncErrorMsg>()) {
    feed_.reset();
    progress_.clear();
    statusMsg_ = components::Style().Foreground(196).MarginTop(1).Render(
        fmt::format("⚠️  Sync failed: {}\nPress 's' to retry", oneLine(failed->Error())));
    return Keep(setLoading(false));
  }
  if (const auto* loading = msg.As<loadingMsg>()) {
    if (loading->value && !isLoading_) syncStarted_ = clock_();
    isLoading_ = loading->value;
    return Keep();
  }
  if (const auto* loaded = msg.As<activitiesLoadedMsg>()) {
    // A reload keeps the activity that was selected, wherever it now stands.
    std::string selected;
    if (auto item = list_.SelectedItem()) {
      if (const auto* a = dynamic_cast<const activityItem*>(item.get())) selected = a->ID();
    }
    summaries_ = loaded->activities;
    if (!loaded->newBests.empty()) statusMsg_ += "\n" + loaded->newBests;
    list_.SetItems(activityItems(loaded->activities));
    const auto& visible = list_.VisibleItems();
    for (size_t i = 0; i < visible.size() && !selected.empty(); ++i) {
      const auto* a = dynamic_cast<const activityItem*>(visible[i].get());
      if (a != nullptr && a->ID() == selected) {
        list_.Select(static_cast<int>(i));
        break;
      }
    }
    if (loaded->everyFileChecked) return Keep();
    const storage::ActivityStorage* s = &storage_;
    return Keep([s] { return checkActivities(*s); });
  }
  return Keep(list_.Update(msg));
}

tui::UpdateResult ActivityList::typeCode(const std::string& key) {
  constexpr size_t kMaxCode = 32;
  if (key == "enter" || key == "esc") {
    // "esc" gives up: the sign-in fails and says so in the status line.
    codes_->Answer(key == "enter" ? code_ : std::string());
    askingCode_ = false;
    code_.clear();
    return Keep(waitForCode(codes_));
  }
  if (key == "backspace") {
    if (!code_.empty()) code_.pop_back();
  } else if (key.size() == 1 && key[0] > ' ' && key[0] < 0x7f && code_.size() < kMaxCode) {
    code_ += key;
  }
  return Keep();
}

tui::Cmd ActivityList::openSelected() const {
  if (auto item = list_.SelectedItem()) {
    if (const auto* activity = dynamic_cast<const activityItem*>(item.get())) {
      return tui::Send(ActivitySelectedMsg{activity->activity(), activity->file()});
    }
  }
  return {};
}

tui::Cmd ActivityList::handleMouse(const tui::MouseMsg& m) {
  using Action = tui::MouseMsg::Action;
  if (m.action != Action::Press) {
    // The wheel moves the cursor as the arrow keys do, also through a filter being typed.
    list_.Update(tui::KeyMsg{m.action == Action::WheelUp ? "up" : "down"});
    return {};
  }
  const int at = list_.ItemAt(m.Y);
  if (at < 0) {
    lastClick_.reset();
    return {};
  }
  const auto now = clock_();
  const bool twice =
      lastClick_ && lastClick_->first == at && now - lastClick_->second <= kDoubleClick;
  list_.Select(at);
  if (twice) {
    lastClick_.reset();
    return openSelected();
  }
  lastClick_ = std::make_pair(at, now);
  return {};
}

tui::StyledText ActivityList::statusView() const {
  static const components::Style syncing = components::Style().Foreground(214);
  static const components::Style status = components::Style().Foreground(242);
  if (askingCode_) {
    static const components::Style prompt = components::Style().Foreground(214).Bold();
    return cutLines(prompt.Render(fmt::format("{} {}█", kCodePrompt, code_)), width_);
  }
  if (isLoading_) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock_() - syncStarted_).count();
    const auto frame = static_cast<size_t>(spinnerFrame_) % std::size(kSpinner);
    std::string line = fmt::format("{} Syncing with Garmin... {}s", kSpinner[frame],
                                   std::max<int64_t>(seconds, 0));
    if (!progress_.empty()) line += " " + progress_;
    return cutLines(syncing.Render(line), width_);
  }
  if (list_.FilterCut()) {
    static const components::Style note = components::Style().Foreground(214);
    return cutLines(
        note.Render(fmt::format("The filter keeps its first {} characters; the rest was dropped",
                                components::kMaxFilterChars)),
        width_);
  }
  return cutLines(status.Render(statusMsg_), width_);
}

tui::StyledText ActivityList::View() const {
  tui::StyledText out = list_.View();
  out += "\n";
  out += cutLines(keysView(), width_);
  out += "\n";
  out += statusView();
  return out;
}

}  // namespace pacedeck::screens
