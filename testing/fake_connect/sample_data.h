#pragma once
// Deterministic, realistic sample data for the substitute service: a year of activities and
// wellness and statistics answers for any day. The same anchor date always gives the same data.

#include <optional>
#include <string>
#include <vector>

#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace fake_connect {

struct SampleOptions {
  // Days are counted back from this date (midnight UTC); the newest activity lies on it.
  tether::types::Time anchor;
  int days = 365;
};

// Activity list entries as the service sends them, newest first: running, cycling, walking,
// hiking, pool swimming and strength sessions, the runs building up for twelve weeks to a
// marathon five weeks before the newest day, tapering for two weeks before it; a few days
// hold personal bests (the race, a half marathon, a fast 5 km and 10 km, a long ride, a
// mountain hike).
std::vector<tether::json::Value> SampleActivities(const SampleOptions& opt);

// The details answer for one activity list entry: positional chart rows (at most `maxRows`,
// one per five seconds of the session) under metric descriptors whose order differs from one
// activity to the next. Heart rate follows the sport and the kind of session and is absent when
// the entry has no average heart rate; elevation is absent for pool swims, strength and
// indoor sessions; a few cells are null. The same entry always gives the same answer.
tether::json::Value SampleActivityDetails(const tether::json::Value& entry, size_t maxRows = 2000);

// One day's wellness answers; nullopt means the service has no data for that day (204).
std::optional<tether::json::Value> SampleDailyStress(const std::string& date);
std::optional<tether::json::Value> SampleDailySleep(const std::string& date);

// Daily statistics of `kind` ("steps", "stress", "hydration", "intensity_minutes", "sleep",
// "hrv") for the dates from `start` to `end` inclusive, with gaps on some days.
tether::json::Value SampleDailyStats(const std::string& kind, const std::string& start,
                                     const std::string& end);

}  // namespace fake_connect
