#include "tether/client/cooldown.h"

#include <fmt/format.h>
#include <sys/stat.h>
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
  // A pause no record of ours could hold (an edited file, a clock put back) ends a week after
  // the file was written, not in the year 9999.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    const types::Time latest =
        types::Time::FromUnix(st.st_mtime).Add(kLongestCooldownSeconds * types::kSecond);
    if (c.until > latest) c.until = latest;
  }
  c.attempts = std::clamp<int64_t>(attempts->get<int64_t>(), 0, 64);
  return c;
}

std::optional<std::string> CooldownFileProblem(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
    return std::nullopt;
  }
  return fmt::format(
      "{} is {}, not a file: a pause after a rate-limited sign-in cannot be kept; "
      "remove it",
      path, S_ISDIR(st.st_mode) ? "a directory" : "a special file");
}

Cooldown RecordRateLimit(const std::string& path, const types::Time& now,
                         int64_t retryAfterSeconds) {
  int64_t attempts = 0;
  if (auto old = ReadCooldown(path)) attempts = old->attempts;
  ++attempts;
  int64_t pause = kFirstPause;
  for (int64_t i = 1; i < attempts && pause < kLongestPause; ++i) pause *= 2;
  pause = std::min(pause, kLongestPause);
  if (retryAfterSeconds > pause) pause = std::min(retryAfterSeconds, kLongestCooldownSeconds);
  Cooldown c;
  c.until = now.Add(pause * types::kSecond);
  c.attempts = attempts;
  json::Writer w(/*indent=*/true);
  w.BeginObject().Key("until").String(c.until.RFC3339()).Key("attempts").Int(attempts);
  w.EndObject();
  (void)fileio::WriteFileAtomically(path, w.str(), 0600);
  return c;
}

Error CooldownError(const Cooldown& c, const types::Time& now, const std::string& path) {
  const types::Time at = c.until.Local();
  const bool today = at.Format("%Y-%m-%d") == now.Local().Format("%Y-%m-%d");
  const std::string when = today ? at.Format("%H:%M") : at.Format("%Y-%m-%d %H:%M");
  std::string text = "Garmin Connect is rate limiting sign-in; next attempt after " + when;
  if (!path.empty()) text += " (the pause is kept in " + path + ")";
  return Error::New(std::move(text)).WithSignIn(errors::SignIn::RateLimited);
}

void ClearCooldown(const std::string& path) { (void)unlink(path.c_str()); }

}  // namespace tether::client
