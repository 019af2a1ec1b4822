#pragma once
// The first screen: every stored activity as a two-line item, newest first; "s" synchronises
// with Garmin Connect in the background, "enter" opens the selected activity.

#include <memory>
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
  // "10.00km  50:00  5:00/km"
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

class ActivityList : public tui::Model {
 public:
  // Use NewActivityList. The store and the adapter must outlive the screen and every command
  // it returns.
  ActivityList(const storage::ActivityStorage& storage, garmin::GarminClient& garminClient);
  ActivityList(const ActivityList&) = delete;
  ActivityList& operator=(const ActivityList&) = delete;

  // Signs in (synchronously, its result ignored) and returns the load command.
  tui::Cmd Init() override;
  tui::UpdateResult Update(const tui::Msg& msg) override;
  tui::StyledText View() const override;

  // The background jobs behind the commands. They touch only the store and the adapter,
  // never a screen, so they stay valid after the screen is replaced.
  static tui::Msg loadActivities(const storage::ActivityStorage& storage);
  // Every file examined: the activities again when the index had missed a change, else
  // activitiesCheckedMsg.
  static tui::Msg checkActivities(const storage::ActivityStorage& storage);
  static tui::Msg syncActivities(const storage::ActivityStorage& storage,
                                 garmin::GarminClient& garminClient);
  tui::Cmd loadActivitiesCmd() const;
  tui::Cmd syncActivitiesCmd() const;
  static tui::Cmd setLoading(bool value);

  const components::List& list() const { return list_; }
  const tui::StyledText& statusMsg() const { return statusMsg_; }
  bool isLoading() const { return isLoading_; }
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
};

std::shared_ptr<ActivityList> NewActivityList(const storage::ActivityStorage& storage,
                                              garmin::GarminClient& garminClient);

}  // namespace pacedeck::screens
