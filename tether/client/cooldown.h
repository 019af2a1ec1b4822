#pragma once
// The sign-in cool-down: after the service rate-limited a sign-in, no sign-in is tried again
// before a pause has passed. Kept in a small JSON file beside the session file, so it holds
// across runs and both programs honour it.

#include <cstdint>
#include <optional>
#include <string>

#include "tether/errors/errors.h"
#include "tether/types/time.h"

namespace tether::client {

inline constexpr char kCooldownFileName[] = "signin_cooldown.json";

struct Cooldown {
  types::Time until;     // no sign-in before it
  int64_t attempts = 0;  // rate-limited sign-ins in a row
};

// The longest pause a cool-down holds, however long the service asks for.
inline constexpr int64_t kLongestCooldownSeconds = 7 * 24 * 3600;

// The cool-down in the file; nothing when there is none. A file that cannot be read or does
// not hold a cool-down counts as none (it is replaced by the next record). A pause is never
// taken to last beyond kLongestCooldownSeconds after the file was written.
std::optional<Cooldown> ReadCooldown(const std::string& path);

// What is wrong with the cool-down file's place when it cannot hold one (a directory or other
// non-file there), for a warning; nothing when it is a file or absent.
std::optional<std::string> CooldownFileProblem(const std::string& path);

// Records one more rate-limited sign-in at `now`: the pause is 2 h, then 4 h, 8 h, ... at most
// 24 h, or `retryAfterSeconds` when that is longer (at most kLongestCooldownSeconds). Returns the
// new cool-down (in force even when the file could not be written, for this run).
Cooldown RecordRateLimit(const std::string& path, const types::Time& now,
                         int64_t retryAfterSeconds);

// The error a refused or paused sign-in reports: "Garmin Connect is rate limiting sign-in;
// next attempt after HH:MM" (local time; the date too when it is not today), and the file that
// keeps the pause when there is one.
Error CooldownError(const Cooldown& c, const types::Time& now, const std::string& path = {});

// After a good sign-in.
void ClearCooldown(const std::string& path);

}  // namespace tether::client
