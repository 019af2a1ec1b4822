#include "tether/client/cooldown.h"

#include <unistd.h>

#include <algorithm>

#include "tether/utils/file_io.h"
#include "tether/utils/json.h"

namespace tether::client {
namespace {

constexpr int64_t kFirstPause = 2 * 3600;
constexpr int64_t kLongestPause = 24 * 3600;
// A cool-down file is a few dozen bytes; anything bigger is not one.
constexpr size_t kMaxFile = 4096;

}  // namespace

std::optional<Cooldown> ReadCooldown(const std::string& path) {
  auto text = fileio::ReadWholeFile(path);
  if (!text || text->size() > kMaxFile) return std::nullopt;
  auto v = json::Parse(*text);
  if (!v || !v->is_object()) return std::nullopt;
  auto until = v->find("until");
  auto attempts = v->find("attempts");
  if (until == v->end() || !until->is_string() || attempts == v->end() ||
      !attempts->is_number_integer()) {
    return std::nullopt;
  }
  auto t = types::ParseRFC3339(until->get<std::string>());
  if (!t) return std::nullopt;
  Cooldown c;
  c.until = *t;
  c.attempts = std::clamp<int64_t>(attempts->get<int64_t>(), 0, 64);
  return c;
}

Cooldown RecordRateLimit(const std::string& path, const types::Time& now,
                         int64_t retryAfterSeconds) {
  int64_t attempts = 0;
  if (auto old = ReadCooldown(path)) attempts = old->attempts;
  ++attempts;
  int64_t pause = kFirstPause;
  for (int64_t i = 1; i < attempts && pause < kLongestPause; ++i) pause *= 2;
  pause = std::min(pause, kLongestPause);
  if (retryAfterSeconds > pause) pause = std::min<int64_t>(retryAfterSeconds, 366LL * 24 * 3600);
  Cooldown c;
  c.until = now.Add(pause * types::kSecond);
  c.attempts = attempts;
  json::Writer w(/*indent=*/true);
  w.BeginObject().Key("until").String(c.until.RFC3339()).Key("attempts").Int(attempts);
  w.EndObject();
  (void)fileio::WriteFileAtomically(path, w.str(), 0600);
  return c;
}

Error CooldownError(const Cooldown& c, const types::Time& now) {
  const types::Time at = c.until.Local();
  const bool today = at.Format("%Y-%m-%d") == now.Local().Format("%Y-%m-%d");
  const std::string when = today ? at.Format("%H:%M") : at.Format("%Y-%m-%d %H:%M");
  return Error::New("Garmin Connect is rate limiting sign-in; next attempt after " + when)
      .WithSignIn(errors::SignIn::RateLimited);
}

void ClearCooldown(const std::string& path) { (void)unlink(path.c_str()); }

}  // namespace tether::client
