/*
 * Runs the demo service on a free port and drives it with the client library, so that sign-in,
 * paging, empty days and faults are checked over real requests. Each test gets a service of its
 * own, anchored on a fixed day so that the dates in the expectations hold, and a context made for
 * that server. Tests that need the API sign in first; faults are switched on the service object or
 * through the control endpoint, and the requests that follow show their effect.
 */
#include "tools/fake_connect_server/demo_service.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "testing/fake_connect/environment.h"
#include "testing/fake_connect/sample_data.h"
#include "tether/client/http.h"
#include "tether/tether.h"
#include "tools/fake_connect_server/control.h"

namespace fake_connect::demo {
namespace {

using tether::client::HTTPClient;
using tether::client::NewRequest;

class DemoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto anchor = tether::types::ParseDate("2024-03-31");
    ASSERT_TRUE(anchor);
    DemoOptions options;
    options.anchor = *anchor;
    auto s = DemoService::Start(options);
    ASSERT_TRUE(s) << s.error().Text();
    service_ = std::move(*s);
    context_ = ContextFor(service_->server());
    http_ = context_->NewTransport();
  }

  std::shared_ptr<tether::client::Client> SignedIn() {
    auto c = tether::NewClient("", context_);
    EXPECT_TRUE(c);
    auto st = (*c)->Login(kDemoEmail, kDemoPassword);
    EXPECT_TRUE(st) << st.error().Text();
    return *c;
  }

  // Sends straight over the transport, with no client and so no sign-in. A 400 or 404 still
  // arrives as a successful Result; only the status in it tells of the refusal.
  tether::Result<tether::client::Response> Control(std::string method, std::string host,
                                                   std::optional<std::string> body = {}) {
    auto req = NewRequest(method, service_->server().Origin(host) + std::string(kControlPath),
                          std::move(body));
    if (!req) return tether::Fail(req.error());
    return http_->Do(*req);
  }

  // Declared first and so destroyed last: the transport and the context go away while the service
  // still exists.
  std::unique_ptr<DemoService> service_;
  std::shared_ptr<tether::Context> context_;
  std::shared_ptr<tether::client::Transport> http_;
};

TEST_F(DemoServiceTest, SignsInAndListsTheNewestOfAYearOfActivities) {
  auto c = SignedIn();
  EXPECT_EQ(c->Username, "demo@example.com");
  EXPECT_EQ(c->DisplayName, "demo-runner");
  auto list = c->GetActivities(50);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 50u);
  EXPECT_GT(service_->ActivityCount(), 200u);
  EXPECT_LT(service_->ActivityCount(), 2 * 365u);
  auto newest = list->front().StartTimeGMT.time;
  // Year-month-day with fixed widths sorts as text in date order, so the strings can be compared.
  // The newest activity has to lie on the anchor day or in the seven days before it.
  EXPECT_LE(newest.Format("%Y-%m-%d"), "2024-03-31");
  EXPECT_GE(newest.Format("%Y-%m-%d"), "2024-03-24");
  for (size_t i = 1; i < list->size(); ++i) {
    EXPECT_LT((*list)[i].StartTimeGMT.time, (*list)[i - 1].StartTimeGMT.time) << i;
  }
}

TEST_F(DemoServiceTest, RefusesOtherCredentials) {
  auto c = tether::NewClient("", context_);
  ASSERT_TRUE(c);
  auto st = (*c)->Login(kDemoEmail, "not-the-password");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("SSO login failed"), std::string::npos) << st.error().Text();
}

TEST_F(DemoServiceTest, HonoursLimitAndStartOfTheActivityList) {
  auto c = SignedIn();
  const std::string path = "/activitylist-service/activities/search/activities";
  auto all = c->ConnectAPI(path + "?limit=20&start=0", "GET");
  // Starting at 10 with a limit of 5, the page has to equal entries 10 to 14 of the longer list:
  // start counts entries, not pages.
  auto page = c->ConnectAPI(path + "?limit=5&start=10", "GET");
  ASSERT_TRUE(all && page);
  ASSERT_EQ(page->size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ((*page)[i], (*all)[10 + i]);
}

TEST_F(DemoServiceTest, PagesTheWholeYearAndServesEachActivitysDetailsWithItsFaults) {
  auto c = SignedIn();
  // Pages of 100 cover the year with no gap and no repeat, then come back empty.
  std::vector<tether::types::Activity> all;
  // start is an offset: with 250 activities the loop would ask at 0, 100 and 200 and stop on the
  // empty page at 300.
  for (int64_t start = 0;; start += 100) {
    auto page = c->GetActivities(100, start);
    ASSERT_TRUE(page) << page.error().Text();
    if (page->empty()) break;
    all.insert(all.end(), page->begin(), page->end());
  }
  ASSERT_EQ(all.size(), service_->ActivityCount());
  // The two counts prove the paging together: a repeat would make the set smaller than the list,
  // and a gap would make the list shorter than the service's own count.
  std::set<int64_t> ids;
  for (const auto& a : all) ids.insert(a.ActivityID);
  EXPECT_EQ(ids.size(), all.size());

  const std::string details =
      "/activity-service/activity/" + std::to_string(all[3].ActivityID) + "/details";
  auto d = c->ConnectAPI(details + "?maxChartSize=2000&maxPolylineSize=0", "GET");
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_FALSE((*d)["metricDescriptors"].empty());
  EXPECT_FALSE((*d)["activityDetailMetrics"].empty());
  auto unknown = c->ConnectAPI("/activity-service/activity/1/details", "GET");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().StatusCode(), 404);

  ASSERT_TRUE(ApplyFaultSpecs(service_->faults(), "details=500*1"));
  // The count of 1 covers just this request. Were the client to repeat it by itself, the repeat
  // would succeed and hide the 500.
  auto spoiled = c->ConnectAPI(details, "GET");
  ASSERT_FALSE(spoiled);
  EXPECT_EQ(spoiled.error().StatusCode(), 500);
  EXPECT_TRUE(c->ConnectAPI(details, "GET"));
  // The list is a group of its own.
  EXPECT_TRUE(c->GetActivities(5));
}

TEST_F(DemoServiceTest, AnswersWellnessAndStatisticsWithNoContentForEmptyDays) {
  auto c = SignedIn();
  // A day the sample data leaves without stress data, and one with data.
  std::string empty, full;
  auto anchor = service_->options().anchor;
  // Walks back a day at a time, 2024-03-31, 2024-03-30 and so on, until both kinds of day were
  // seen; a later find of the same kind replaces the earlier one.
  for (int d = 0; d < 365 && (empty.empty() || full.empty()); ++d) {
    std::string date = anchor.Add(-d * 24 * tether::types::kHour).Format("%Y-%m-%d");
    (SampleDailyStress(date) ? full : empty) = date;
  }
  ASSERT_FALSE(empty.empty());
  ASSERT_FALSE(full.empty());
  auto none = c->ConnectAPI("/wellness-service/wellness/dailyStress/" + empty, "GET");
  ASSERT_TRUE(none) << none.error().Text();
  // No content is a success with a null JSON value, not an error.
  EXPECT_TRUE(none->is_null());
  auto day = c->ConnectAPI("/wellness-service/wellness/dailyStress/" + full, "GET");
  ASSERT_TRUE(day) << day.error().Text();
  EXPECT_EQ((*day)["calendarDate"], full);

  auto steps = c->ConnectAPI("/usersummary-service/stats/steps/daily/2024-03-04/2024-03-31", "GET");
  ASSERT_TRUE(steps) << steps.error().Text();
  ASSERT_TRUE(steps->is_array());
  EXPECT_GT(steps->size(), 20u);

  // Without the token of this sign-in the API refuses, as for an expired session.
  c->AuthToken = "Bearer stale";
  c->OAuth1Token.reset();  // nothing to renew with
  auto refused = c->ConnectAPI("/wellness-service/wellness/dailyStress/" + full, "GET");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().StatusCode(), 401);
}

TEST_F(DemoServiceTest, ControlEndpointSwitchesFaultsAtRunTime) {
  auto c = SignedIn();
  auto set = Control("POST", "localhost", "activities=500*1 stats=429");
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ(set->status, 200);
  // The lines follow kGroups, not the order of the body, and the count still stands at 1 because
  // no activity request has come since.
  EXPECT_EQ(set->body,
            "signin=none\nactivities=500*1\nwellness=none\nstats=429\ndetails=none\nai=none\n");

  auto failed = c->GetActivities(5);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().StatusCode(), 500);
  EXPECT_TRUE(c->GetActivities(5)) << "a counted fault ends";

  auto bad = Control("POST", "localhost", "stats=teapot");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  // The service hosts never offer the control endpoint.
  auto hidden = Control("GET", "connectapi.localhost");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->status, 404);

  auto cleared = Control("DELETE", "localhost");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->body,
            "signin=none\nactivities=none\nwellness=none\nstats=none\ndetails=none\nai=none\n");
  // stats=429 has no count and would spoil this call until cleared, so its success shows that
  // DELETE took effect.
  EXPECT_TRUE(c->ConnectAPI("/usersummary-service/stats/steps/daily/2024-03-04/2024-03-31", "GET"));
}

TEST_F(DemoServiceTest, MFAFaultStopsTheSignIn) {
  // Set without a count, so it does not run out. The password below is the right one: only then is
  // there a success page for the fault to turn into the challenge.
  service_->faults().Set(Group::SignIn, Fault{Mode::MFA});
  auto c = tether::NewClient("", context_);
  ASSERT_TRUE(c);
  auto st = (*c)->Login(kDemoEmail, kDemoPassword);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("MFA required - this account asks for a second factor"),
            std::string::npos)
      << st.error().Text();
  EXPECT_TRUE((*c)->AuthToken.empty());
}

}  // namespace
}  // namespace fake_connect::demo
