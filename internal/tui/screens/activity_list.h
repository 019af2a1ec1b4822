#pragma once
// The first screen: every stored activity as a two-line item, newest first; "s" synchronises
// the newest activities with Garmin Connect in the background, "S" the whole history (its
// progress in the status line), "enter" opens the selected activity.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/garmin/client.h"
#include "internal/storage/activities.h"
#include "internal/tui/components/list.h"
#include "internal/tui/model.h"
#include "internal/tui/screens/messages.h"

namespace pacedeck::screens {

// One activity as the list shows it.
class activityItem : public components::ListItem {
 public:
  explicit activityItem(ActivityRef activity,
                        std::shared_ptr<const std::vector<std::string>> files = nullptr,
                        size_t at = 0)
      : activity_(std::move(activity)), files_(std::move(files)), at_(at) {}
  // "2024-05-01 - Morning Run"
  std::string Title() const override;
  // "10.00km  50:00  5:00/km", a ride's speed, a swim's pace per 100 m, or the duration alone.
  std::string Description() const override;
  std::string FilterValue() const override;
  const ActivityRef& activity() const { return activity_; }
  // The activity's file name, or empty.
  std::string file() const {
    return files_ && at_ < files_->size() ? (*files_)[at_] : std::string();
  }

 private:
  ActivityRef activity_;
  std::shared_ptr<const std::vector<std::string>> files_;  // shared by the whole list
  size_t at_ = 0;
};

// Progress lines from a synchronisation's thread to the loop: the sync posts, a command waits
// for the next line. Closed when the sync ends, which ends the wait.
class SyncFeed {
 public:
  void Post(std::string line);
  void Close();
  // The newest line not yet taken (older ones are skipped); nullopt once closed and drained.
  std::optional<std::string> Next();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> pending_;
  bool closed_ = false;
};

class ActivityList : public tui::Model {
 public:
  // Use NewActivityList. The store and the adapter must outlive the screen and every command
  // it returns.
  ActivityList(const storage::ActivityStorage& storage, garmin::GarminClient& garminClient);
  ActivityList(const ActivityList&) = delete;
  ActivityList& operator=(const ActivityList&) = delete;

  // The load command and, beside it, the sign-in command: a slow or failing service never
  // holds up the first frame, and a failed sign-in shows in the status line ("s" tries again).
  tui::Cmd Init() override;
  tui::UpdateResult Update(const tui::Msg& msg) override;
  tui::StyledText View() const override;

  // The background jobs behind the commands. They touch only the store and the adapter,
  // never a screen, so they stay valid after the screen is replaced.
  static tui::Msg loadActivities(const storage::ActivityStorage& storage);
  // Every file examined: the activities again when the index had missed a change, else
  // activitiesCheckedMsg.
  static tui::Msg checkActivities(const storage::ActivityStorage& storage);
  // `all`: the whole history, its progress posted to `feed` (may be null).
  static tui::Msg syncActivities(const storage::ActivityStorage& storage,
                                 garmin::GarminClient& garminClient, bool all = false,
                                 SyncFeed* feed = nullptr);
  static tui::Msg signIn(garmin::GarminClient& garminClient);
  tui::Cmd signInCmd() const;
  tui::Cmd loadActivitiesCmd() const;
  tui::Cmd syncActivitiesCmd() const;
  // The sync of the whole history beside a command that carries its progress to the screen.
  tui::Cmd syncAllCmd();
  static tui::Cmd setLoading(bool value);
  // Waits for the feed's next line; no message once it is closed.
  static tui::Cmd waitForProgress(std::shared_ptr<SyncFeed> feed);

  const components::List& list() const { return list_; }
  const tui::StyledText& statusMsg() const { return statusMsg_; }
  bool isLoading() const { return isLoading_; }
  const std::string& progress() const { return progress_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  components::List list_;
  const storage::ActivityStorage& storage_;
  garmin::GarminClient& garminClient_;
  int width_ = 0;
  int height_ = 0;
  tui::StyledText statusMsg_;
  bool isLoading_ = false;
  // The running full sync's feed and its latest line.
  std::shared_ptr<SyncFeed> feed_;
  std::string progress_;
};

std::shared_ptr<ActivityList> NewActivityList(const storage::ActivityStorage& storage,
                                              garmin::GarminClient& garminClient);

}  // namespace pacedeck::screens
