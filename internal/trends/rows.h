#pragma once
// What trends and personal bests need of one activity, as a plain row, and the one seam that
// fills rows from the store. Everything else in trends is pure functions over these rows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/activity/activity.h"
#include "internal/storage/activities.h"
#include "internal/storage/summary_list.h"
#include "tether/errors/errors.h"

namespace pacedeck::trends {

// A calendar day as days since 1970-01-01.
using Day = int32_t;

struct Row {
  Day day = 0;           // the user's local day of the start
  int64_t start = 0;     // the start instant (Unix seconds): orders the activities of a day
  std::string sport;     // the service's type key
  double distance = 0;   // metres
  double duration = 0;   // seconds
  double elevation = 0;  // metres gained
  std::string id;
  std::string name;
  std::string file;  // the store's file of the activity, which opens it
};

// The local calendar day an activity started on: the day of its local start
// (models::LocalStart: the local wall-clock start, or Date in its own offset without one).
Day ActivityDay(const models::Activity& a);
// The day of `t` in its own offset.
Day DayOf(const tether::types::Time& t);
// Today in the machine's local zone.
Day Today(const tether::types::Time& now);

Row RowOf(const models::Activity& a, std::string_view file);
std::vector<Row> RowsFrom(const storage::SummaryList& list);
// Every stored activity as a row, from the store's summaries; nothing is fetched.
tether::Result<std::vector<Row>> LoadRows(const storage::ActivityStorage& store);

// Bounds no recorded activity reaches: a row beyond them (or with a negative or non-finite
// figure) is a fault of the record and would dwarf every other bar.
struct Limits {
  double footDistance = 1'000'000;  // metres: running, walking, hiking and the rest on foot
  double rideDistance = 2'500'000;  // metres
  double swimDistance = 200'000;    // metres
  double duration = 7 * 86400.0;    // seconds
  double elevation = 20'000;        // metres gained
  // Average speeds over a kilometre or more, in km/h: on foot, on a bike, swimming.
  double footSpeed = 30;
  double rideSpeed = 120;
  double swimSpeed = 15;
};
inline constexpr Limits kLimits{};

// Why `r` cannot be counted, or empty when it can.
std::string Implausible(const Row& r, const Limits& limits = kLimits);
// Removes the rows that cannot be counted; one note per row removed, naming it and why.
std::vector<std::string> DropImplausible(std::vector<Row>& rows, const Limits& limits = kLimits);

// The notes as a log says them: the first `max`, then one line for the rest, so that a store
// of broken records does not fill the log each time it is looked at.
inline constexpr size_t kNotesShown = 20;
std::vector<std::string> NotesForLog(const std::vector<std::string>& notes,
                                     size_t max = kNotesShown);

}  // namespace pacedeck::trends
