#include "internal/tui/screens/activity_list.h"

#include <fmt/printf.h>

#include "internal/garmin/sync.h"
#include "internal/tui/keys.h"

namespace pacedeck::screens {
namespace {

// Title bar, help line and status line of the screen take these rows from the list.
constexpr int kChromeRows = 4;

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
  return fmt::format("{} - {}", activity_->Date.Format("%Y-%m-%d"), activity_->Name);
}

std::string activityItem::Description() const { return activity_->FormattedSummary(); }

std::string activityItem::FilterValue() const { return activity_->Name; }

ActivityList::ActivityList(const storage::ActivityStorage& storage,
                           garmin::GarminClient& garminClient)
    : list_({}, listDelegate(), 0, 0), storage_(storage), garminClient_(garminClient) {
  list_.Title = "Activities";
  list_.Styles.Title = components::Style().MarginLeft(2).Foreground(62).Bold();
}

std::shared_ptr<ActivityList> NewActivityList(const storage::ActivityStorage& storage,
                                              garmin::GarminClient& garminClient) {
  return std::make_shared<ActivityList>(storage, garminClient);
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

tui::Msg loadedMsg(std::vector<storage::ActivitySummary>& list, bool everyFileChecked) {
  activitiesLoadedMsg msg;
  msg.everyFileChecked = everyFileChecked;
  msg.activities.reserve(list.size());
  auto files = std::make_shared<std::vector<std::string>>();
  files->reserve(list.size());
  for (auto& s : list) {
    msg.activities.push_back(std::move(s.activity));
    files->push_back(std::move(s.file));
  }
  msg.files = std::move(files);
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
                                      SyncFeed* feed) {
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
  auto report = garmin::SyncActivities(garminClient, storage, garmin::SyncOptions{.all = all},
                                       std::stop_token{}, &noop, events);
  if (failed) return syncErrorMsg{*failed};
  if (!report) return syncErrorMsg{report.error()};
  return syncCompleteMsg{static_cast<int>(report->listed)};
}

tui::Cmd ActivityList::loadActivitiesCmd() const {
  const storage::ActivityStorage* s = &storage_;
  return [s] { return loadActivities(*s); };
}

tui::Cmd ActivityList::syncActivitiesCmd() const {
  const storage::ActivityStorage* s = &storage_;
  garmin::GarminClient* c = &garminClient_;
  return [s, c] { return syncActivities(*s, *c); };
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
  tui::Cmd sync = [s, c, close] { return syncActivities(*s, *c, true, close->feed.get()); };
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
  if (const auto* done = msg.As<syncCompleteMsg>()) {
    statusMsg_ = fmt::format("Synced {} activities", done->count);
    feed_.reset();
    progress_.clear();
    return Keep(tui::Batch({loadActivitiesCmd(), setLoading(false)}));
  }
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->Width;
    height_ = size->Height;
    list_.SetWidth(size->Width);
    list_.SetHeight(size->Height - kChromeRows);
    return Keep();
  }
  if (const auto* key = msg.As<tui::KeyMsg>()) {
    if (key->String() == "s" && !isLoading_) {
      // The flag goes up here rather than through a loadingMsg sent beside the sync: such a
      // message could be handled after a quick sync's own loadingMsg(false) and leave the
      // indicator on for good, and until it arrived a second "s" would start a second sync.
      isLoading_ = true;
      return Keep(syncActivitiesCmd());
    }
    if (key->String() == "S" && !isLoading_) {
      isLoading_ = true;
      progress_.clear();
      return Keep(syncAllCmd());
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
    isLoading_ = loading->value;
    return Keep();
  }
  if (const auto* loaded = msg.As<activitiesLoadedMsg>()) {
    std::vector<components::ListItemPtr> items;
    items.reserve(loaded->activities.size());
    for (size_t i = 0; i < loaded->activities.size(); ++i) {
      items.push_back(std::make_shared<activityItem>(loaded->activities[i], loaded->files, i));
    }
    list_.SetItems(std::move(items));
    if (loaded->everyFileChecked) return Keep();
    const storage::ActivityStorage* s = &storage_;
    return Keep([s] { return checkActivities(*s); });
  }
  return Keep(list_.Update(msg));
}

tui::StyledText ActivityList::View() const {
  static const components::Style help = components::Style().Foreground(241).MarginTop(1);
  static const components::Style syncing = components::Style().Foreground(214);
  static const components::Style status = components::Style().Foreground(242);
  tui::StyledText out = list_.View();
  out += "\n";
  out += help.Render("↑↓ navigate • enter view • s sync • S sync all • q back");
  out += "\n";
  if (isLoading_) {
    out += syncing.Render(progress_.empty() ? std::string("Syncing with Garmin...")
                                            : "Syncing with Garmin... " + progress_);
  } else {
    out += status.Render(statusMsg_);
  }
  return out;
}

}  // namespace pacedeck::screens
