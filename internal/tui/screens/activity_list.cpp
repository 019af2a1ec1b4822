#include "internal/tui/screens/activity_list.h"

#include <fmt/printf.h>

#include <algorithm>
#include <iterator>

#include "internal/tui/display_width.h"
#include "internal/garmin/sync.h"
#include "internal/tui/keys.h"

namespace pacedeck::screens {
namespace {

constexpr auto kTickEvery = std::chrono::milliseconds(100);
constexpr std::string_view kSpinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

const components::Style& helpStyle() {
  static const components::Style s = components::Style().Foreground(241).MarginTop(1);
  return s;
}

components::KeyBinding key(std::vector<std::string> keys, std::string help, std::string desc) {
  return components::KeyBinding{std::move(keys), std::move(help), std::move(desc)};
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
  return fmt::format("{} - {}", summaries_->Date(at_).Format("%Y-%m-%d"), summaries_->Name(at_));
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
  list_.AdditionalShortHelpKeys = {key({"enter"}, "enter", "view"), key({"s"}, "s", "sync")};
  list_.AdditionalFullHelpKeys = {key({"enter"}, "enter", "view activity"),
                                  key({"s"}, "s", "sync the latest 50"),
                                  key({"S"}, "S", "sync the whole history"),
                                  key({"esc"}, "esc", "close help, clear filter, quit")};
  layout();
}

std::shared_ptr<ActivityList> NewActivityList(const storage::ActivityStorage& storage,
                                              garmin::GarminClient& garminClient,
                                              SteadyClock clock) {
  return std::make_shared<ActivityList>(storage, garminClient, std::move(clock));
}

void ActivityList::Cancel() { stop_.request_stop(); }

bool ActivityList::TakesText() const {
  return list_.GetFilterState() == components::FilterState::Filtering;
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
  // The frame is the list, the help line and the status: the list gets what they leave.
  return helpStyle().Render("x").Height() + statusView().Height();
}

tui::Cmd ActivityList::Init() { return tui::Batch({loadActivitiesCmd(), signInCmd()}); }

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
  if (feed != nullptr) events.progress = [feed](const std::string& line) { feed->Post(line); };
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

tui::Cmd ActivityList::syncActivitiesCmd() const {
  const storage::ActivityStorage* s = &storage_;
  garmin::GarminClient* c = &garminClient_;
  std::set<std::string> known;
  for (const auto& item : list_.Items()) {
    if (const auto* a = dynamic_cast<const activityItem*>(item.get())) known.emplace(a->ID());
  }
  return [s, c, known = std::move(known), stop = stop_.get_token()] {
    return syncActivities(*s, *c, false, nullptr, known, stop);
  };
}

tui::Cmd ActivityList::syncAllCmd() {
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
  tui::Cmd sync = [s, c, close, known = std::move(known), stop = stop_.get_token()] {
    return syncActivities(*s, *c, true, close->feed.get(), known, stop);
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
    return Keep(tui::Batch({loadActivitiesCmd(), setLoading(false)}));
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
  if (const auto* key = msg.As<tui::KeyMsg>()) {
    if (TakesText()) return Keep(list_.Update(msg));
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
      if (auto item = list_.SelectedItem()) {
        const auto* activity = dynamic_cast<const activityItem*>(item.get());
        if (activity != nullptr) {
          return Keep(tui::Send(ActivitySelectedMsg{activity->activity(), activity->file()}));
        }
      }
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

tui::StyledText ActivityList::statusView() const {
  static const components::Style syncing = components::Style().Foreground(214);
  static const components::Style status = components::Style().Foreground(242);
  if (isLoading_) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock_() - syncStarted_).count();
    const auto frame = static_cast<size_t>(spinnerFrame_) % std::size(kSpinner);
    std::string line = fmt::format("{} Syncing with Garmin... {}s", kSpinner[frame],
                                   std::max<int64_t>(seconds, 0));
    if (!progress_.empty()) line += " " + progress_;
    return cutLines(syncing.Render(line), width_);
  }
  return cutLines(status.Render(statusMsg_), width_);
}

tui::StyledText ActivityList::View() const {
  tui::StyledText out = list_.View();
  out += "\n";
  out += cutLines(
      helpStyle().Render("↑↓ navigate • enter view • s/S sync • / filter • q quit"),
      width_);
  out += "\n";
  out += statusView();
  return out;
}

}  // namespace pacedeck::screens
