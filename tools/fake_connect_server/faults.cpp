/*
 * Turns short text specs into faults, one per route group, and spoils the answers to requests in
 * that group. ParseFault and FaultText translate between text and Fault with the same table of
 * mode names. At run time Apply finds the group from the path, copies the group's fault and counts
 * it down under the lock, then lets Spoil build the answer with the lock released. Spoil either
 * makes up an answer without running the route or calls the route and alters what it returns.
 */
#include "tools/fake_connect_server/faults.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "testing/fake_connect/ai_service.h"

namespace fake_connect::demo {
namespace {

struct ModeName {
  Mode mode;
  std::string_view name;
};
// Read in both directions, by ParseFault and by NameOf. A mode left out could not be set by text
// and would be printed as "none".
constexpr ModeName kModes[] = {
    {Mode::None, "none"},
    {Mode::Slow, "slow"},
    {Mode::TooManyRequests, "429"},
    {Mode::ServerError, "500"},
    {Mode::Truncated, "truncated"},
    {Mode::NotJSON, "notjson"},
    {Mode::Expired, "expired"},
    {Mode::MFA, "mfa"},
    {Mode::Unauthorized, "401"},
    {Mode::NoCredits, "402"},
    {Mode::Cut, "cut"},
    {Mode::ErrorEvent, "errorevent"},
    {Mode::Empty, "empty"},
    {Mode::Single, "single"},
    {Mode::Blocked, "blocked"},
    {Mode::Garbage, "garbage"},
    {Mode::BadEntry, "badentry"},
    {Mode::Unfinished, "unfinished"},
    {Mode::EchoKey, "echokey"},
};

// The most a 500's padding may ask for.
constexpr long long kMaxBodyBytes = 64LL << 20;

// A whole non-negative decimal number, nothing else.
std::optional<long long> Number(std::string_view s) {
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use and takes a minus sign, so "1.5" fails
  // because it ends early and "-5" by its sign; a number too large for v sets ec.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

bool ForAIOnly(Mode m) {
  return m == Mode::Unauthorized || m == Mode::NoCredits || m == Mode::Cut ||
         m == Mode::ErrorEvent || m == Mode::Empty || m == Mode::Single || m == Mode::Unfinished ||
         m == Mode::EchoKey;
}

bool ForActivitiesOnly(Mode m) { return m == Mode::Garbage || m == Mode::BadEntry; }

// A full page of entries that no reader takes, as many as asked for, whatever the offset: a
// service in that state would be paged for ever.
Answer GarbagePage(const RecordedRequest& req) {
  const auto limit = Number(req.Query("limit")).value_or(10);
  std::string body = "[";
  // limit=3 gives three entries and limit=5000 gives 1000; without a readable limit there are ten.
  // The offset is not looked at.
  for (long long i = 0; i < std::min<long long>(limit, 1000); ++i) {
    body += i > 0 ? "," : "";
    body += R"({"activityId":null,"startTimeGMT":null})";
  }
  return Answer::JSON(body + "]");
}

// The list answer with its first two entries replaced by ones no reader takes.
Answer SpoilEntries(Answer a) {
  // Parses without exceptions: a body that is not JSON gives a discarded value, which is no array,
  // and the answer goes back unchanged.
  const auto list = nlohmann::json::parse(a.body, nullptr, false);
  if (a.status != 200 || !list.is_array()) return a;
  std::string body = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) body += ",";
    if (i == 0) {
      body +=
          R"({"activityId":"12ab","activityName":"bad id","startTimeGMT":"2024-01-01 07:00:00"})";
    } else if (i == 1) {
      // Written as text because a parsed JSON value would hold a double, which ends near 1.8e308.
      body += R"({"activityId":2,"activityName":"far","distance":1e400})";
    } else {
      body += list[i].dump();
    }
  }
  a.body = body + "]";
  return a;
}

std::string_view NameOf(Mode m) {
  for (const auto& e : kModes) {
    if (e.mode == m) return e.name;
  }
  return "none";
}

// The enum value is the place in faults_, whose length is kGroups.size(). A new group has to go
// into kGroups too, or its index lies past the end.
size_t Index(Group g) { return static_cast<size_t>(g); }

bool OnAPIHost(const RecordedRequest& req) { return req.HostName().starts_with("connectapi."); }

}  // namespace

std::string_view GroupName(Group g) {
  switch (g) {
    case Group::SignIn:
      return "signin";
    case Group::Activities:
      return "activities";
    case Group::Wellness:
      return "wellness";
    case Group::Stats:
      return "stats";
    case Group::Details:
      return "details";
    case Group::AI:
      return "ai";
  }
  return "";
}

std::optional<Group> GroupOf(std::string_view path) {
  struct Prefix {
    std::string_view prefix;
    Group group;
  };
  // No prefix is the start of another, so their order does not matter. The closing slash keeps
  // /activity-service/ apart from /activitylist-service/, and /ssox out of the sign-in group.
  static constexpr Prefix kPrefixes[] = {
      {"/oauth_consumer.json", Group::SignIn},
      {"/sso/", Group::SignIn},
      {"/oauth-service/", Group::SignIn},
      {"/userprofile-service/", Group::SignIn},
      {"/activitylist-service/", Group::Activities},
      {"/wellness-service/", Group::Wellness},
      {"/hrv-service/", Group::Wellness},
      {"/weight-service/", Group::Wellness},
      {"/usersummary-service/", Group::Stats},
      {"/activity-service/", Group::Details},
      {"/api/v1/chat/", Group::AI},
  };
  for (const auto& p : kPrefixes) {
    if (path.starts_with(p.prefix)) return p.group;
  }
  return std::nullopt;
}

// Takes the spec apart from the outside in: the group before =, the count after *, the value after
// the colon, and what is left is the mode. "stats=slow:10*2" gives Stats, then 2, then 10, then
// slow. Each error quotes the whole spec.
Result<std::pair<Group, Fault>> ParseFault(std::string_view spec) {
  auto bad = [spec](std::string_view why) {
    return Fail(fmt::format("bad fault \"{}\": {}", spec, why));
  };
  size_t eq = spec.find('=');
  if (eq == std::string_view::npos) return bad("expected group=mode");
  std::string_view group_text = spec.substr(0, eq);
  std::string_view mode_text = spec.substr(eq + 1);

  std::optional<Group> group;
  for (Group g : kGroups) {
    if (GroupName(g) == group_text) group = g;
  }
  if (!group) return bad("the group is one of signin, activities, wellness, stats, details, ai");

  Fault f;
  if (size_t star = mode_text.find('*'); star != std::string_view::npos) {
    auto count = Number(mode_text.substr(star + 1));
    // The upper bound also keeps the cast to int in range.
    if (!count || *count < 1 || *count > 1000000) return bad("the count after * is 1 or more");
    f.remaining = static_cast<int>(*count);
    mode_text = mode_text.substr(0, star);
  }
  // No value and an empty value differ: "slow" has none and gets the default delay, while "slow:"
  // has an empty one and is refused as not a number.
  std::optional<std::string_view> arg;
  if (size_t colon = mode_text.find(':'); colon != std::string_view::npos) {
    arg = mode_text.substr(colon + 1);
    mode_text = mode_text.substr(0, colon);
  }
  bool known = false;
  for (const auto& e : kModes) {
    if (e.name == mode_text) {
      f.mode = e.mode;
      known = true;
    }
  }
  if (!known)
    return bad(
        "the mode is one of none, slow[:ms], 429[:seconds|:none], 500[:bytes], truncated, "
        "notjson, expired, mfa, blocked, for activities garbage, badentry, and for ai 401, 402, "
        "cut, errorevent, empty, single, unfinished");
  // A mode that passes this chain without a value keeps the defaults in Fault, as "activities=429"
  // keeps kDefaultRetryAfter; slow and the ai group's 429 get defaults of their own here.
  if (f.mode == Mode::Slow) {
    f.delay = kDefaultSlowDelay;
    if (arg) {
      auto ms = Number(*arg);
      if (!ms || *ms > 3600 * 1000) return bad("the delay is a number of milliseconds");
      f.delay = std::chrono::milliseconds(*ms);
    }
  } else if (f.mode == Mode::TooManyRequests && !arg && *group == Group::AI) {
    // The analysis shows the wait and never repeats the call: a wait a person reads.
    f.retryAfter = 60;
  } else if (f.mode == Mode::TooManyRequests && arg) {
    if (*arg == "none") {
      f.retryAfter = -1;
    } else {
      auto secs = Number(*arg);
      if (!secs || *secs > 100000000) return bad("the Retry-After is a number of seconds or none");
      f.retryAfter = static_cast<int>(*secs);
    }
  } else if (f.mode == Mode::ServerError && arg) {
    auto bytes = Number(*arg);
    if (!bytes || *bytes > kMaxBodyBytes) return bad("the body size is a number of bytes");
    f.bodyBytes = static_cast<size_t>(*bytes);
  } else if (arg) {
    return bad("only slow, 429 and 500 take a value");
  }
  if (f.mode == Mode::MFA && *group != Group::SignIn) return bad("mfa belongs to the signin group");
  if (ForAIOnly(f.mode) && *group != Group::AI) return bad("this mode belongs to the ai group");
  if (ForActivitiesOnly(f.mode) && *group != Group::Activities)
    return bad("this mode belongs to the activities group");
  // "none*3" has to equal a default Fault, so its count is dropped.
  if (f.mode == Mode::None) f.remaining = -1;
  return std::pair{*group, f};
}

std::string FaultText(const Fault& f) {
  std::string text(NameOf(f.mode));
  if (f.mode == Mode::Slow) text += fmt::format(":{}", f.delay.count());
  if (f.mode == Mode::TooManyRequests && f.retryAfter != kDefaultRetryAfter) {
    text += f.retryAfter < 0 ? std::string(":none") : fmt::format(":{}", f.retryAfter);
  }
  if (f.mode == Mode::ServerError && f.bodyBytes > 0) text += fmt::format(":{}", f.bodyBytes);
  if (f.mode != Mode::None && f.remaining >= 0) text += fmt::format("*{}", f.remaining);
  return text;
}

// Apply asks this before counting down, so "signin=mfa*1" is not used up by fetching the sign-in
// page with GET, only by posting the form.
bool Touches(const Fault& f, const RecordedRequest& req) {
  switch (f.mode) {
    case Mode::None:
      return false;
    case Mode::Expired:
      return OnAPIHost(req);
    case Mode::MFA:
      return req.method == "POST" && req.path == "/sso/signin";
    default:
      return true;
  }
}

Answer Spoil(const Fault& f, const RecordedRequest& req, const Handler& next) {
  switch (f.mode) {
    case Mode::None:
      break;
    case Mode::Slow: {
      Answer a = next(req);
      // Only noted in the answer; nothing waits here.
      a.delay = f.delay;
      return a;
    }
    case Mode::TooManyRequests: {
      Answer a = Answer::JSON(R"({"message":"Too Many Requests","error":"TooManyRequests"})", 429);
      if (f.retryAfter >= 0) a.headers.emplace_back("Retry-After", std::to_string(f.retryAfter));
      return a;
    }
    case Mode::Blocked:
      return Answer::HTML(
          "<!DOCTYPE html>\n<html><head><title>Access denied | Error "
          "1015</title></head>\n<body><h1>Error 1015</h1><h2>You are being rate "
          "limited</h2><p>Access denied.</p></body></html>\n",
          403);
    case Mode::ServerError: {
      Answer a =
          Answer::JSON(R"({"message":"Internal Server Error","error":"InternalServerError"})", 500);
      // Spaces after the JSON value keep the body readable as JSON. A size below the length of the
      // message leaves it as it is.
      if (a.body.size() < f.bodyBytes) a.body.append(f.bodyBytes - a.body.size(), ' ');
      return a;
    }
    case Mode::Garbage:
      return GarbagePage(req);
    case Mode::BadEntry:
      return SpoilEntries(next(req));
    case Mode::Unfinished: {
      // The events up to the one with the finish reason, then a clean end.
      Answer a = next(req);
      // Takes pieces off the end until one has neither mark: text, finish reason, [DONE] becomes
      // text alone. An answer without pieces stays as it was.
      while (!a.pieces.empty() && (a.pieces.back().find("[DONE]") != std::string::npos ||
                                   a.pieces.back().find("finish_reason") != std::string::npos)) {
        a.pieces.pop_back();
      }
      return a;
    }
    case Mode::Truncated: {
      // Cut the body in the middle: the length header still matches what is sent, so the
      // client reads a complete answer whose content ends too early.
      Answer a = next(req);
      // Content can be in body or, for a stream, in pieces, so both are halved: 47 bytes become
      // 23, and 5 pieces become 2.
      a.body.resize(a.body.size() / 2);
      a.pieces.resize(a.pieces.size() / 2);
      return a;
    }
    case Mode::Unauthorized:
      return Answer::JSON(AIError(401, "No auth credentials found"), 401);
    case Mode::NoCredits:
      return Answer::JSON(
          AIError(402, "Insufficient credits. Add more using https://example.com/credits"), 402);
    case Mode::Cut: {
      Answer a = next(req);
      a.pieces.resize(a.pieces.size() / 2);
      // Sets this apart from Truncated, which halves the pieces too but leaves the flag alone.
      a.cut = true;
      return a;
    }
    case Mode::ErrorEvent: {
      Answer a = next(req);
      a.pieces.resize(a.pieces.size() / 2);
      // The status stays 200, so the error comes as the last event of the stream; the blank line
      // closes that event.
      a.pieces.push_back("data: " + AIError(502, "Provider returned error") + "\n\n");
      return a;
    }
    case Mode::EchoKey: {
      // The key the request was sent with, quoted in the text across several pieces.
      Answer a = next(req);
      if (a.status == 200) {
        a.pieces = AIEvents("## Summary\nYou sent " + req.Header("Authorization") + ".\n");
      }
      return a;
    }
    case Mode::Empty: {
      Answer a = next(req);
      if (a.status == 200) a.pieces = AIEvents("");
      return a;
    }
    case Mode::Single: {
      // The same request without the stream: the route answers it with one JSON body.
      RecordedRequest plain = req;
      // Covers two spellings, with and without a space. If neither is found the request goes on as
      // it came.
      for (std::string_view on : {"\"stream\":true", "\"stream\": true"}) {
        if (size_t at = plain.body.find(on); at != std::string::npos) {
          plain.body.replace(at, on.size(), "\"stream\":false");
        }
      }
      return next(plain);
    }
    case Mode::NotJSON:
      return Answer::HTML(
          "<!DOCTYPE html>\n<html><head><title>Service Maintenance</title></head>\n"
          "<body><h1>We'll be back soon</h1></body></html>\n");
    case Mode::Expired:
      return Answer::JSON(R"({"message":"Access token expired","error":"Unauthorized"})", 401);
    case Mode::MFA: {
      // Only a correct form earns the success page; that page becomes the MFA challenge.
      Answer a = next(req);
      constexpr std::string_view kSuccess = "<title>Success</title>";
      // The rest of the page stays, ticket included; a page without the success title goes out
      // unchanged.
      if (size_t at = a.body.find(kSuccess); at != std::string::npos) {
        a.body.replace(at, kSuccess.size(), "<title>Enter MFA Code</title>");
      }
      return a;
    }
  }
  return next(req);
}

void Faults::Set(Group g, Fault f) {
  std::lock_guard lock(mu_);
  faults_[Index(g)] = f;
}

Fault Faults::Get(Group g) const {
  std::lock_guard lock(mu_);
  return faults_[Index(g)];
}

void Faults::ClearAll() {
  std::lock_guard lock(mu_);
  faults_.fill(Fault{});
}

std::string Faults::Describe() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (Group g : kGroups) out += fmt::format("{}={}\n", GroupName(g), FaultText(faults_[Index(g)]));
  return out;
}

Answer Faults::Apply(const RecordedRequest& req, const Handler& next) {
  std::optional<Group> g = GroupOf(req.path);
  if (!g) return next(req);
  // Stays at Mode::None for a request the fault does not touch, and Spoil then just runs the
  // route.
  Fault f;
  {
    std::lock_guard lock(mu_);
    Fault& slot = faults_[Index(*g)];
    if (Touches(slot, req)) {
      // Copied before the count goes down, so the last counted answer is still spoiled. With *2
      // the slot goes from 2 to 1, then from 1 to a default Fault; -1 is not counted at all.
      f = slot;
      // A counted fault spoils that many answers, then the group answers normally again.
      if (slot.remaining > 0 && --slot.remaining == 0) slot = Fault{};
    }
  }
  // The route runs outside the lock: a slow answer must not hold up the others.
  return Spoil(f, req, next);
}

}  // namespace fake_connect::demo
