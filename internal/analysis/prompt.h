#pragma once
// What is asked of the AI service about one activity: a system message that sets the coach's
// role and the form of the answer, and a user message of the session's figures, summaries of
// its series and the four weeks before it. Nothing about the user (name, e-mail, location)
// goes in: only the stored activities' figures and the activity's own name.

#include <span>
#include <string>

#include "internal/activity/activity.h"

namespace pacedeck::analysis {

struct Prompt {
  std::string System;
  std::string User;
};

// `store` is every stored activity (any order, `activity` among them or not): it gives the
// highest maximum heart rate for the zones and the 28 days up to the activity's start.
Prompt BuildPrompt(const models::Activity& activity, std::span<const models::Activity> store);

// The chat-completions request body for `model`, streamed, reasoning left out of the answer.
std::string RequestBody(const std::string& model, const Prompt& prompt);

// The activity's pace or speed as the list shows it (Activity::FormattedEffort): "5:00/km",
// "2:05/100m", "24.5 km/h"; empty without a distance, or without a figure for it.
std::string SportPace(const models::Activity& activity);

}  // namespace pacedeck::analysis
