/*
 * Checks the faults without a server, by handing made-up requests and small handlers to the
 * functions that parse, sort and spoil. Specs are parsed and written back, paths are sorted into
 * groups, and Spoil is called directly to see what a mode does to an answer. The tests of Faults
 * go through Apply, where the group, the host and the remaining count decide whether an answer is
 * spoiled at all. The AI modes run against the AI service's own routes, since they need a stream
 * to work on.
 */
#include "tools/fake_connect_server/faults.h"

#include <gtest/gtest.h>

#include "testing/fake_connect/ai_service.h"
#include "tether/utils/json.h"
#include "tools/fake_connect_server/control.h"

namespace fake_connect::demo {
namespace {

using namespace std::chrono_literals;

// The port is part of host, as in a Host header, so the check for the API host runs on a name with
// a port. path and target are equal, which makes it a request without a query.
RecordedRequest Request(std::string method, std::string host, std::string path) {
  RecordedRequest r;
  r.method = std::move(method);
  r.host = std::move(host) + ":8443";
  r.path = r.target = std::move(path);
  return r;
}

const Handler kRoute = [](const RecordedRequest&) {
  return Answer::JSON(R"([{"activityId":1,"activityName":"Morning Run"}])");
};

TEST(ParseFault, ReadsEveryModeAndRefusesMalformedSpecs) {
  struct Case {
    std::string spec;
    bool ok;
    Group group = Group::SignIn;
    // Filled by position: mode, delay, remaining, retryAfter, bodyBytes. To set a later one the
    // earlier ones must be given, so the case with a body size also names 0ms, -1 and the default
    // Retry-After of 1.
    Fault fault = {};
  } cases[] = {
      {"activities=500", true, Group::Activities, {Mode::ServerError}},
      {"stats=429", true, Group::Stats, {Mode::TooManyRequests}},
      {"wellness=truncated", true, Group::Wellness, {Mode::Truncated}},
      {"activities=notjson", true, Group::Activities, {Mode::NotJSON}},
      {"signin=expired", true, Group::SignIn, {Mode::Expired}},
      {"signin=mfa", true, Group::SignIn, {Mode::MFA}},
      {"stats=slow", true, Group::Stats, {Mode::Slow, kDefaultSlowDelay}},
      {"stats=slow:35000", true, Group::Stats, {Mode::Slow, 35000ms}},
      {"wellness=429*2", true, Group::Wellness, {Mode::TooManyRequests, 0ms, 2}},
      {"activities=slow:10*1", true, Group::Activities, {Mode::Slow, 10ms, 1}},
      {"activities=none", true, Group::Activities, {}},
      {"activities=none*3", true, Group::Activities, {}},
      {"details=500*2", true, Group::Details, {Mode::ServerError, 0ms, 2}},
      {"details=expired", true, Group::Details, {Mode::Expired}},
      {"ai=401", true, Group::AI, {Mode::Unauthorized}},
      {"ai=402*1", true, Group::AI, {Mode::NoCredits, 0ms, 1}},
      {"ai=429", true, Group::AI, {Mode::TooManyRequests, 0ms, -1, 60}},
      {"activities=429:30", true, Group::Activities, {Mode::TooManyRequests, 0ms, -1, 30}},
      {"signin=429:none*1", true, Group::SignIn, {Mode::TooManyRequests, 0ms, 1, -1}},
      {"signin=blocked", true, Group::SignIn, {Mode::Blocked}},
      {"ai=slow:130000", true, Group::AI, {Mode::Slow, 130000ms}},
      {"ai=cut", true, Group::AI, {Mode::Cut}},
      {"ai=errorevent", true, Group::AI, {Mode::ErrorEvent}},
      {"ai=empty", true, Group::AI, {Mode::Empty}},
      {"ai=single", true, Group::AI, {Mode::Single}},
      {"ai=unfinished", true, Group::AI, {Mode::Unfinished}},
      {"activities=garbage*2", true, Group::Activities, {Mode::Garbage, 0ms, 2}},
      {"activities=badentry", true, Group::Activities, {Mode::BadEntry}},
      {"ai=500:10000000", true, Group::AI, {Mode::ServerError, 0ms, -1, 1, 10000000}},
      {"ai=echokey", true, Group::AI, {Mode::EchoKey}},
      {"activities=402", false},  // the AI service's own answers
      {"stats=single", false},
      {"activities", false},
      {"=500", false},
      {"profile=500", false},
      {"Activities=500", false},
      {"activities=404", false},
      {"activities=", false},
      {"activities=mfa", false},  // the MFA page is a sign-in answer
      {"stats=slow:", false},
      {"stats=slow:-5", false},
      {"stats=slow:1.5", false},
      {"stats=500:x", false},
      {"stats=garbage", false},
      {"ai=badentry", false},
      {"activities=unfinished", false},
      {"stats=429:soon", false},
      {"stats=500*0", false},
      {"stats=500*x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    auto got = ParseFault(c.spec);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().Text());
    if (!c.ok) {
      // The message has to quote the spec as given, so that among several specs it is plain which
      // one was wrong.
      EXPECT_NE(got.error().Text().find(c.spec), std::string::npos) << got.error().Text();
      continue;
    }
    EXPECT_EQ(got->first, c.group);
    EXPECT_EQ(got->second, c.fault);
    // The text form reads back to the same fault.
    auto again = ParseFault(std::string(GroupName(c.group)) + "=" + FaultText(got->second));
    // The text may differ from the spec as long as the fault is the same: "stats=slow" is written
    // as "slow:3000" and "activities=none*3" as "none".
    ASSERT_TRUE(again) << FaultText(got->second);
    EXPECT_EQ(again->second, got->second);
  }
}

TEST(GroupOf, SortsTheServicePathsIntoTheirGroups) {
  struct Case {
    const char* path;
    std::optional<Group> group;
  } cases[] = {
      {"/oauth_consumer.json", Group::SignIn},
      {"/sso/embed", Group::SignIn},
      {"/sso/signin", Group::SignIn},
      {"/oauth-service/oauth/preauthorized", Group::SignIn},
      {"/oauth-service/oauth/exchange/user/2.0", Group::SignIn},
      {"/userprofile-service/socialProfile", Group::SignIn},
      {"/activitylist-service/activities/search/activities", Group::Activities},
      {"/wellness-service/wellness/dailyStress/2024-03-01", Group::Wellness},
      {"/wellness-service/wellness/dailySleepData/demo-runner", Group::Wellness},
      {"/hrv-service/hrv/2024-03-01", Group::Wellness},
      {"/weight-service/weight/dateRange", Group::Wellness},
      {"/usersummary-service/stats/steps/daily/2024-03-01/2024-03-28", Group::Stats},
      {"/activity-service/activity/17000020000/details", Group::Details},
      {"/api/v1/chat/completions", Group::AI},
      {"/_fake/faults", std::nullopt},
      {"/", std::nullopt},
      {"/ssox", std::nullopt},
  };
  // The last three paths belong to no group: the control endpoint cannot be spoiled by the faults
  // it sets, and /ssox shows that the slash in the prefix counts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GroupOf(c.path), c.group);
  }
}

TEST(Spoil, EachModeChangesTheAnswerAsNamed) {
  auto req =
      Request("GET", "connectapi.localhost", "/activitylist-service/activities/search/activities");
  // Leaves out Touches and the counting in Faults. A spec used here must be one that ParseFault
  // accepts, as its result is taken without a check.
  auto spoil = [&](std::string spec) { return Spoil(ParseFault(spec)->second, req, kRoute); };

  Answer slow = spoil("activities=slow:1500");
  EXPECT_EQ(slow.status, 200);
  // The delay is only a field of the answer, so the test does not take 1.5 seconds.
  EXPECT_EQ(slow.delay, 1500ms);
  EXPECT_EQ(slow.body, kRoute(req).body);

  Answer busy = spoil("activities=429");
  EXPECT_EQ(busy.status, 429);
  EXPECT_NE(busy.body.find("Too Many Requests"), std::string::npos);

  EXPECT_EQ(spoil("activities=500").status, 500);

  Answer cut = spoil("activities=truncated");
  EXPECT_EQ(cut.status, 200);
  // Half of 47 bytes is 23: the text breaks off after "activ, inside the second key, so it is no
  // longer valid JSON.
  EXPECT_EQ(cut.body, kRoute(req).body.substr(0, kRoute(req).body.size() / 2));
  EXPECT_FALSE(tether::json::Parse(cut.body).has_value());

  Answer html = spoil("activities=notjson");
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.content_type.rfind("text/html", 0), 0u);
  EXPECT_FALSE(tether::json::ParseFirst(html.body).has_value());

  Answer expired = spoil("activities=expired");
  EXPECT_EQ(expired.status, 401);
  EXPECT_TRUE(tether::json::Parse(expired.body).has_value());

  EXPECT_EQ(spoil("activities=none").body, kRoute(req).body);
}

TEST(Spoil, MFATurnsOnlyTheSuccessPageIntoAChallenge) {
  auto form = Request("POST", "sso.localhost", "/sso/signin");
  Fault mfa{Mode::MFA};
  Handler success = [](const RecordedRequest&) {
    return Answer::HTML(
        "<html><head><title>Success</title></head><body>embed?ticket=ST-1\"</body>");
  };
  // Stands for the page after a wrong password: it lacks the success title that the fault looks
  // for.
  Handler refused = [](const RecordedRequest&) {
    return Answer::HTML("<html><head><title>GARMIN Authentication Application</title></head>");
  };
  ASSERT_TRUE(Touches(mfa, form));
  Answer a = Spoil(mfa, form, success);
  EXPECT_NE(a.body.find("<title>Enter MFA Code</title>"), std::string::npos);
  EXPECT_NE(a.body.find("embed?ticket=ST-1"), std::string::npos);
  // Wrong credentials still give the form again, not a challenge.
  EXPECT_EQ(Spoil(mfa, form, refused).body, refused(form).body);
  // The path is the same, but fetching the form is not posting it, so the fault leaves it alone.
  EXPECT_FALSE(Touches(mfa, Request("GET", "sso.localhost", "/sso/signin")));
}

TEST(Faults, ExpiredTokensShowOnlyOnTheAPIHost) {
  Faults faults;
  // All three requests below are in the signin group, so it is the host that decides which of them
  // is spoiled.
  faults.Set(Group::SignIn, Fault{Mode::Expired});
  Handler page = [](const RecordedRequest&) { return Answer::HTML("<title>x</title>"); };
  EXPECT_EQ(faults.Apply(Request("GET", "sso.localhost", "/sso/signin"), page).status, 200);
  EXPECT_EQ(faults.Apply(Request("GET", "localhost", "/oauth_consumer.json"), page).status, 200);
  EXPECT_EQ(
      faults
          .Apply(Request("GET", "connectapi.localhost", "/oauth-service/oauth/preauthorized"), page)
          .status,
      401);
}

TEST(Faults, ApplyKeepsToTheRequestsGroupAndCountsDown) {
  Faults faults;
  faults.Set(Group::Stats, ParseFault("stats=500*2")->second);
  auto stats = Request("GET", "connectapi.localhost", "/usersummary-service/stats/steps/daily/a/b");
  auto list =
      Request("GET", "connectapi.localhost", "/activitylist-service/activities/search/activities");
  // A request of another group is answered normally and takes nothing from the count of 2.
  EXPECT_EQ(faults.Apply(list, kRoute).status, 200);
  EXPECT_EQ(faults.Apply(stats, kRoute).status, 500);
  // One spoiled answer later, the text shows *1.
  EXPECT_EQ(faults.Describe(),
            "signin=none\nactivities=none\nwellness=none\nstats=500*1\ndetails=none\nai=none\n");
  EXPECT_EQ(faults.Apply(stats, kRoute).status, 500);
  EXPECT_EQ(faults.Apply(stats, kRoute).status, 200);
  // The slot is back to a default Fault, not left with its mode and a count of zero.
  EXPECT_EQ(faults.Get(Group::Stats), Fault{});
  // Paths outside every group are never spoiled.
  faults.Set(Group::SignIn, Fault{Mode::ServerError});
  EXPECT_EQ(faults.Apply(Request("GET", "localhost", "/_fake/faults"), kRoute).status, 200);
}

TEST(ApplyFaultSpecs, AllOrNothingWithClear) {
  Faults faults;
  // Specs may be separated by a comma, a space or a newline.
  ASSERT_TRUE(ApplyFaultSpecs(faults, "activities=500, stats=slow:20\nwellness=429"));
  EXPECT_EQ(faults.Describe(),
            "signin=none\nactivities=500\nwellness=429\nstats=slow:20\ndetails=none\nai=none\n");
  auto bad = ApplyFaultSpecs(faults, "signin=mfa activities=teapot");
  // signin=mfa is valid and comes first; had the specs been set one by one as they were read, it
  // would now be in force.
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("activities=teapot"), std::string::npos);
  EXPECT_EQ(faults.Get(Group::SignIn), Fault{});  // nothing of the bad body applied
  // clear takes effect before the spec after it: the three faults from the first call are gone and
  // only signin=mfa is set.
  ASSERT_TRUE(ApplyFaultSpecs(faults, "clear signin=mfa"));
  EXPECT_EQ(faults.Describe(),
            "signin=mfa\nactivities=none\nwellness=none\nstats=none\ndetails=none\nai=none\n");
  ASSERT_TRUE(ApplyFaultSpecs(faults, "clear"));
  EXPECT_EQ(faults.Get(Group::SignIn), Fault{});
}

TEST(Spoil, TheAIModesChangeTheStreamAsNamed) {
  Routes routes;
  AddAIRoutes(routes, {"k", 0ms});
  const Handler route = [&](const RecordedRequest& r) { return routes.Serve(r); };
  RecordedRequest req = Request("POST", kAIHost, kAIPath);
  // Has to match the "k" given to AddAIRoutes, so that the route answers with a stream that can be
  // spoiled.
  req.headers = {{"Authorization", "Bearer k"}};
  // "stream":true without a space is one of the two spellings that ai=single looks for to switch
  // the stream off.
  req.body =
      R"({"model":"m","stream":true,"messages":[{"role":"user","content":"- Sport: running"}]})";
  const Answer normal = route(req);
  ASSERT_EQ(normal.status, 200);
  // With five pieces or more, half is at least two and less than the whole, so a halved stream
  // differs from both an empty and a full one.
  ASSERT_GT(normal.pieces.size(), 4u);
  auto spoil = [&](std::string spec) { return Spoil(ParseFault(spec)->second, req, route); };

  EXPECT_EQ(spoil("ai=401").status, 401);
  EXPECT_EQ(spoil("ai=402").status, 402);
  Answer busy = spoil("ai=429");
  EXPECT_EQ(busy.status, 429);
  // The default of the ai group is 60, not the 1 of the other groups.
  EXPECT_EQ(busy.headers, (Pairs{{"Retry-After", "60"}}));

  Answer cut = spoil("ai=cut");
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.pieces.size(), normal.pieces.size() / 2);

  Answer event = spoil("ai=errorevent");
  // The status stays that of a good answer, so only the last piece tells of the error.
  EXPECT_EQ(event.status, 200);
  EXPECT_NE(event.pieces.back().find("\"error\""), std::string::npos);

  Answer empty = spoil("ai=empty");
  EXPECT_EQ(empty.pieces, AIEvents(""));

  Answer single = spoil("ai=single");
  // No pieces means no stream: the reply comes as one body, with the same text that the streaming
  // request would have been given.
  EXPECT_TRUE(single.pieces.empty());
  EXPECT_EQ(single.body, AIBody(AIReply(req.body)));
  Answer echo = spoil("ai=echokey");
  EXPECT_EQ(echo.pieces, AIEvents("## Summary\nYou sent " + req.Header("Authorization") + ".\n"));
  // The faults of the AI service leave the other groups' routes alone.
  EXPECT_FALSE(ParseFault("activities=cut"));
}

}  // namespace
}  // namespace fake_connect::demo
