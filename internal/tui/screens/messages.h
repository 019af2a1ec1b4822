#pragma once
// The messages of the interface's screens. Activities travel as shared references: whoever
// holds a message keeps its activity alive, even after the screen that sent it is gone.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/activity/activity.h"
#include "internal/storage/summary_list.h"
#include "tether/errors/errors.h"

namespace pacedeck::screens {

using ActivityRef = std::shared_ptr<const models::Activity>;

// Sets the list screen's loading flag.
struct loadingMsg {
  bool value = false;
};

// The detail screen is done; the shell shows a new list.
struct BackToListMsg {};

// The user opened an activity on the list. A list drawn from the store's summaries names the
// activity's file, whose series the detail screen then reads; empty when none is known.
struct ActivitySelectedMsg {
  ActivityRef Activity;
  std::string File;
};

// The store's activities, newest first, as the list draws them.
struct activitiesLoadedMsg {
  std::shared_ptr<const storage::SummaryList> activities;
  // False when the store answered from its index without examining every file: the screen
  // then has every file checked in the background.
  bool everyFileChecked = true;
  // After a sync: the personal bests its activities set ("New best: ..."), else empty.
  std::string newBests;
};

// That check found nothing the list does not already show.
struct activitiesCheckedMsg {};

// A synchronisation fetched and saved `count` activities, `added` of them not listed before.
struct syncCompleteMsg {
  int count = 0;
  int added = 0;
  int unreadable = 0;  // entries the service sent that could not be read (skipped)
};

// Advances the list's sync indicator (spinner and seconds).
struct syncTickMsg {};

// A sign-in waits for a second-factor code.
struct codeAskedMsg {};

// The sign-in at start ended; `err` is set when it failed.
struct signInMsg {
  std::optional<tether::Error> err;
};

// A progress line of a running synchronisation, from the feed `feed` (lines of a feed that is
// no longer the screen's are dropped).
struct syncProgressMsg {
  const void* feed = nullptr;
  std::string line;
};

// A load or synchronisation failed; its text is the error's.
struct syncErrorMsg {
  tether::Error err;
  std::string Error() const { return err.Text(); }
};

}  // namespace pacedeck::screens
