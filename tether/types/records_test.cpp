#include "tether/types/records.h"

#include <gtest/gtest.h>

namespace tether::types {
namespace {

std::string Indent(const SessionData& s) {
  json::Writer w(true);
  WriteJSON(w, s);
  return w.Take();
}

TEST(Records, SessionLayoutAndOmittedKeys) {
  SessionData s{"garmin.com",
                "runner<1>",
                "Bearer abc",
                OAuth1Token{"t", "s", "", "garmin.com"},
                OAuth2Token{"abc", "Bearer", 3600, "r", "all", Time(), Time::FromUnix(1700000000)},
                "Runner 42"};
  EXPECT_EQ(Indent(s),
            "{\n"
            "  \"domain\": \"garmin.com\",\n"
            "  \"username\": \"runner\\u003c1\\u003e\",\n"
            "  \"auth_token\": \"Bearer abc\",\n"
            "  \"oauth1_token\": {\n"
            "    \"oauth_token\": \"t\",\n"
            "    \"oauth_token_secret\": \"s\",\n"
            "    \"domain\": \"garmin.com\"\n"
            "  },\n"
            "  \"oauth2_token\": {\n"
            "    \"access_token\": \"abc\",\n"
            "    \"token_type\": \"Bearer\",\n"
            "    \"expires_in\": 3600,\n"
            "    \"refresh_token\": \"r\",\n"
            "    \"scope\": \"all\",\n"
            "    \"CreatedAt\": \"0001-01-01T00:00:00Z\",\n"
            "    \"ExpiresAt\": \"2023-11-14T22:13:20Z\"\n"
            "  },\n"
            "  \"display_name\": \"Runner 42\"\n"
            "}");
  // A session without a display name (one saved before it was kept) reads and writes as ever.
  EXPECT_EQ(Indent(SessionData{"d", "u", "a", {}, {}, ""}),
            "{\n  \"domain\": \"d\",\n  \"username\": \"u\",\n  \"auth_token\": \"a\"\n}");

  SessionData back;
  ASSERT_TRUE(Decode(*json::Parse(Indent(s)), back));
  EXPECT_EQ(Indent(back), Indent(s));
}

TEST(Records, ActivityTypeWithoutParentOmitsKey) {
  json::Writer w;
  WriteJSON(w, ActivityType{1, "running", {}});
  EXPECT_EQ(w.str(), R"({"typeId":1,"typeKey":"running"})");
}

TEST(Records, ActivityTrainingEffectAndTheFiguresLeftOut) {
  auto v = json::Parse(R"({"activityId": 1, "distance": 0, "duration": null, "averageHR": 140,
    "aerobicTrainingEffect": 3.2, "anaerobicTrainingEffect": 0, "activityTrainingLoad": null})");
  ASSERT_TRUE(v);
  Activity a;
  ASSERT_TRUE(Decode(*v, a));
  EXPECT_EQ(a.AerobicTrainingEffect, 3.2);
  EXPECT_EQ(a.AnaerobicTrainingEffect, 0.0);
  EXPECT_FALSE(a.TrainingLoad);
  EXPECT_EQ(a.Unsent, (std::vector<std::string>{"duration", "elapsedDuration", "movingDuration",
                                                "elevationGain", "elevationLoss", "averageSpeed",
                                                "maxSpeed", "calories", "maxHR"}));
  auto bad = json::Parse(R"({"aerobicTrainingEffect": "high"})");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(Decode(*bad, a));
}

TEST(Records, ActivityListDecoding) {
  std::vector<Activity> list{Activity{}};
  ASSERT_TRUE(Decode(json::Value(), list));
  EXPECT_TRUE(list.empty());

  auto ok = json::Parse(R"([{"activityId":12,"activityName":"Run","startTimeLocal":"2024-03-05 07:15:00",
    "startTimeGMT":"2024-03-05 06:15:00","activityType":{"typeId":1,"typeKey":"running","parentTypeId":17},
    "distance":5000,"duration":1500.5,"averageHR":150,"extra":{"x":1}}])");
  ASSERT_TRUE(Decode(*ok, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ActivityID, 12);
  EXPECT_EQ(list[0].StartTimeGMT.time.RFC3339(), "2024-03-05T06:15:00Z");
  EXPECT_EQ(list[0].ActivityType.ParentTypeID, 17);
  EXPECT_EQ(list[0].Duration, 1500.5);

  auto bad = json::Parse(R"([{"activityId":1},{"activityId":2,"startTimeGMT":1709622900000}])");
  EXPECT_FALSE(Decode(*bad, list));
  EXPECT_EQ(list.size(), 1u);  // untouched: no partial list
}

}  // namespace
}  // namespace tether::types
