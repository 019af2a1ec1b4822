#pragma once
// The first screen: every stored activity as a two-line item, newest first; "s" synchronises
// the newest activities with Garmin Connect in the background, "S" the whole history (its
// progress in the status line), "enter" opens the selected activity. With the mouse: the wheel
// moves the cursor, a click selects an item, a double click opens it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "internal/garmin/client.h"
#include "internal/storage/activities.h"
#include "internal/tui/components/list.h"
#include "internal/tui/model.h"
#include "internal/tui/screens/code_requests.h"
#include "internal/tui/screens/key_list.h"
#include "internal/tui/screens/messages.h"

namespace pacedeck::screens {

// One activity as the list shows it: a row of the store's packed summaries, which the list's
// items share.
class activityItem : public components::ListItem {
 public:
  activityItem(const storage::SummaryList* summaries, size_t at) : summaries_(summaries), at_(at) {}
  // "2024-05-01 - Morning Run"
  std::string Title() const override;
  // "10.00km  50:00  5:00/km", a ride's speed, a swim's pace per 100 m, or the duration alone.
  std::string Description() const override;
  // The name and the sport ("Morning Run running"): what "/" matches.
  std::string FilterValue() const override;
  std::string_view ID() const { return summaries_->ID(at_); }
  // The activity as far as the list knows it, without its series (see SummaryList::Activity).
  ActivityRef activity() const;
  // The activity's file name, or empty.
  std::string file() const { return std::string(summaries_->File(at_)); }

 private:
  const storage::SummaryList* summaries_;
  size_t at_;
};

// One item per row of `summaries`, all in one block that keeps the summaries alive.
std::vector<components::ListItemPtr> activityItems(
    std::shared_ptr<const storage::SummaryList> summaries);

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

// The clock of the sync indicator's seconds; tests pass their own.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

class ActivityList : public tui::Model {
 public:
  // Use NewActivityList. The store and the adapter must outlive the screen and every command
  // it returns.
  ActivityList(const storage::ActivityStorage& storage, garmin::GarminClient& garminClient,
               SteadyClock clock = {});
  ActivityList(const ActivityList&) = delete;
  ActivityList& operator=(const ActivityList&) = delete;

  // The load command and, beside it, the sign-in command: a slow or failing service never
  // holds up the first frame, and a failed sign-in shows in the status line ("s" tries again).
  tui::Cmd Init() override;
  tui::UpdateResult Update(const tui::Msg& msg) override;
  tui::StyledText View() const override;
  // Stops a running sync: its request ends at once, nothing more is saved, the lock is freed.
  void Cancel() override;
  // While a filter is being typed every key is text for it.
  bool TakesText() const override;

  // The background jobs behind the commands. They touch only the store and the adapter,
  // never a screen, so they stay valid after the screen is replaced. `known` holds the IDs
  // already listed, to count the new ones; a stop of `stop` ends the sync between requests
  // and saves.
  static tui::Msg loadActivities(const storage::ActivityStorage& storage);
  // Every file examined: the activities again when the index had missed a change, else
  // activitiesCheckedMsg.
  static tui::Msg checkActivities(const storage::ActivityStorage& storage);
  // `all`: the whole history, its progress posted to `feed` (may be null).
  static tui::Msg syncActivities(const storage::ActivityStorage& storage,
                                 garmin::GarminClient& garminClient, bool all = false,
                                 SyncFeed* feed = nullptr,
                                 const std::set<std::string>& known = {},
                                 std::stop_token stop = {});
  static tui::Msg signIn(garmin::GarminClient& garminClient);
  tui::Cmd signInCmd() const;
  tui::Cmd loadActivitiesCmd() const;
  // The load after a sync, which also names the personal bests the sync's activities set
  // against `before` (what the list showed).
  tui::Cmd loadAfterSyncCmd(std::shared_ptr<const storage::SummaryList> before) const;
  // A sync of the newest activities, or of the whole history, beside a command that carries
  // its progress ("Series 12/289") to the screen.
  tui::Cmd syncActivitiesCmd();
  tui::Cmd syncAllCmd();
  static tui::Cmd setLoading(bool value);
  // Waits for the feed's next line; no message once it is closed.
  static tui::Cmd waitForProgress(std::shared_ptr<SyncFeed> feed);
  // Where the adapter's sign-ins ask for a second-factor code: the screen then shows an input
  // line for it in place of the status. Set before Init.
  void SetCodeRequests(std::shared_ptr<CodeRequests> codes) { codes_ = std::move(codes); }
  static tui::Cmd waitForCode(std::shared_ptr<CodeRequests> codes);
  bool askingCode() const { return askingCode_; }

  const components::List& list() const { return list_; }
  // Every key the screen takes just now, once: the key bar and the help are drawn from it.
  KeyList keys() const;
  bool showingHelp() const { return fullHelp_; }
  const tui::StyledText& statusMsg() const { return statusMsg_; }
  bool isLoading() const { return isLoading_; }
  const std::string& progress() const { return progress_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // What the list shows; null until the first load.
  const std::shared_ptr<const storage::SummaryList>& summaries() const { return summaries_; }

 private:
  // Title with the position, and the list's height from the rows the rest of the frame takes.
  void layout();
  int chromeRows() const;
  tui::UpdateResult handle(const tui::Msg& msg);
  // A key while a second-factor code is asked for.
  tui::UpdateResult typeCode(const std::string& key);
  tui::StyledText statusView() const;
  tui::StyledText keysView() const;
  tui::Cmd syncCmd(bool all);
  // The wheel moves the cursor, a press selects, a second press on the same item opens it.
  tui::Cmd handleMouse(const tui::MouseMsg& m);
  tui::Cmd openSelected() const;

  components::List list_;
  const storage::ActivityStorage& storage_;
  garmin::GarminClient& garminClient_;
  int width_ = 0;
  int height_ = 0;
  tui::StyledText statusMsg_;
  bool isLoading_ = false;
  SteadyClock clock_;
  std::chrono::steady_clock::time_point syncStarted_;
  int spinnerFrame_ = 0;
  bool ticking_ = false;
  std::stop_source stop_;
  // The running full sync's feed and its latest line.
  std::shared_ptr<SyncFeed> feed_;
  std::string progress_;
  std::shared_ptr<CodeRequests> codes_;
  bool askingCode_ = false;
  std::string code_;
  // What the list shows, to tell the bests a sync sets.
  std::shared_ptr<const storage::SummaryList> summaries_;
  bool fullHelp_ = false;
  // The item last pressed and when: a press on it again soon after is a double click.
  std::optional<std::pair<int, std::chrono::steady_clock::time_point>> lastClick_;
};

std::shared_ptr<ActivityList> NewActivityList(const storage::ActivityStorage& storage,
                                              garmin::GarminClient& garminClient,
                                              SteadyClock clock = {});

}  // namespace pacedeck::screens
