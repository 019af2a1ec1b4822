#pragma once
// Fault switches of the stand-alone substitute service: per route group, answer slowly, with 429
// or 500, with a cut-off or non-JSON body, with an expired-token 401, or (sign-in only) with an
// MFA page instead of the success page. Faults sit around the composed routes as the table's
// wrapper, so the route sets themselves stay unaware of them.

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "testing/fake_connect/routes.h"
#include "tether/errors/errors.h"

namespace fake_connect::demo {

using tether::Fail;
using tether::Result;
using tether::Status;

enum class Group { SignIn, Activities, Wellness, Stats, Details, AI };
inline constexpr std::array kGroups = {Group::SignIn, Group::Activities, Group::Wellness,
                                       Group::Stats,  Group::Details,    Group::AI};

// The last seven belong to the AI service: a refused key, no credits, a stream cut off in the
// middle, an error event after status 200, a stream without text, one JSON body instead of a
// stream, a stream whose text quotes the bearer key back.
enum class Mode {
  None,
  Slow,
  TooManyRequests,
  ServerError,
  Truncated,
  NotJSON,
  Expired,
  MFA,
  Unauthorized,
  NoCredits,
  Cut,
  ErrorEvent,
  Empty,
  Single,
  Blocked,  // 403 with the CDN's HTML block page
  // (activities only) full pages of entries no reader takes, whatever the offset; or the
  // first two entries of each page so (a text as ID, a number beyond any double)
  Garbage,
  BadEntry,
  // (ai only) the stream ends cleanly before its last events: no finish reason, no [DONE]
  Unfinished,
  // (ai only) the stream's text quotes the bearer key back
  EchoKey,
};

// Short, so a repeated request in the demo and the tests waits seconds, not minutes (the ai
// group sends 60 unless told otherwise).
inline constexpr int kDefaultRetryAfter = 1;

struct Fault {
  Mode mode = Mode::None;
  std::chrono::milliseconds delay{0};  // for Slow
  int remaining = -1;                  // answers still to spoil; -1 for no end
  int retryAfter = kDefaultRetryAfter;  // for TooManyRequests: the Retry-After; -1 for none
  size_t bodyBytes = 0;                 // for ServerError: the body padded to this size

  bool operator==(const Fault&) const = default;
};

// "signin", "activities", "wellness", "stats", "details", "ai".
std::string_view GroupName(Group g);
// The group a request belongs to: sign-in is the consumer document, the SSO pages, the token
// service and the profile; details are the per-activity chart rows. Nothing for paths outside
// every group.
std::optional<Group> GroupOf(std::string_view path);

// "group=mode[*count]" where mode is one of none, slow[:ms], 429[:seconds|:none], 500[:bytes],
// truncated, notjson, expired, mfa, blocked, for the activities group also garbage, badentry,
// and for the ai group also 401, 402, cut, errorevent, empty, single, unfinished, echokey;
// "*count" spoils only that many answers. Example:
// "activities=500", "stats=slow:35000", "signin=mfa", "wellness=429*1", "signin=429:none",
// "ai=402".
Result<std::pair<Group, Fault>> ParseFault(std::string_view spec);
// The text form ParseFault reads back ("none" for no fault).
std::string FaultText(const Fault& f);

inline constexpr std::chrono::milliseconds kDefaultSlowDelay{3000};

class Faults {
 public:
  void Set(Group g, Fault f);
  Fault Get(Group g) const;
  void ClearAll();
  // One "group=mode" line per group, in the order of kGroups.
  std::string Describe() const;

  // The table wrapper: spoils the answer of a request whose group has a fault.
  Answer Apply(const RecordedRequest& req, const Handler& next);

 private:
  mutable std::mutex mu_;
  std::array<Fault, kGroups.size()> faults_{};
};

// Whether a fault changes the answer to `req`: an expired token shows only on the API host, the
// MFA page only as the answer to the sign-in form.
bool Touches(const Fault& f, const RecordedRequest& req);
// What a fault makes of an answer; `next` gives the answer the route would have sent.
Answer Spoil(const Fault& f, const RecordedRequest& req, const Handler& next);

}  // namespace fake_connect::demo
