#include "internal/tui/screens/activity_list.h"

#include <fmt/printf.h>

#include "internal/tui/keys.h"

namespace pacedeck::screens {
namespace {

constexpr int64_t kSyncLimit = 50;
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

std::string activityItem::Description() const {
  return fmt::sprintf("%.2fkm  %s  %s", activity_->Distance / 1000, activity_->FormattedDuration(),
                      activity_->FormattedPace());
}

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

tui::Cmd ActivityList::Init() {
  garmin::NoopLogger noop;
  (void)garminClient_.Connect(&noop);
  return loadActivitiesCmd();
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

tui::Msg ActivityList::syncActivities(const storage::ActivityStorage& storage,
                                      garmin::GarminClient& garminClient) {
  if (auto locked = storage.AcquireLock(); !locked) return syncErrorMsg{locked.error()};
  lockRelease release(storage);
  garmin::NoopLogger noop;
  auto fetched = garminClient.GetActivities(std::stop_token{}, kSyncLimit, &noop);
  if (!fetched) return syncErrorMsg{fetched.error()};
  (void)storage.RemoveStaleTemporaries();
  for (size_t i = 0; i < fetched->size(); ++i) {
    if (auto saved = storage.Save((*fetched)[i]); !saved) {
      // Says how far the sync got: the activities before this one stay saved.
      return syncErrorMsg{tether::Error::Wrap(
          fmt::format("saved {} of {} activities: ", i, fetched->size()), saved.error())};
    }
  }
  return syncCompleteMsg{static_cast<int>(fetched->size())};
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

tui::Cmd ActivityList::setLoading(bool value) { return tui::Send(loadingMsg{value}); }

tui::UpdateResult ActivityList::Update(const tui::Msg& msg) {
  if (const auto* done = msg.As<syncCompleteMsg>()) {
    statusMsg_ = fmt::format("Synced {} activities", done->count);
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
  if (const auto* failed = msg.As<syncErrorMsg>()) {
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
  out += help.Render("↑↓ navigate • enter view • s sync • q back");
  out += "\n";
  out += isLoading_ ? syncing.Render("Syncing with Garmin...") : status.Render(statusMsg_);
  return out;
}

}  // namespace pacedeck::screens
