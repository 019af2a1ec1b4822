#include "tether/client/profile.h"

#include <gtest/gtest.h>

namespace tether::client {
namespace {

Result<UserProfile> decodeProfile(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) return Fail(v.error());
  UserProfile p;
  if (auto st = Decode(*v, p); !st) return Fail(st.error());
  return p;
}

TEST(UserProfileDecode, ReadsEveryKindOfField) {
  auto p = decodeProfile(R"({
    "id": 3001, "profileId": 9001, "garminGuid": "g-1", "displayName": "runner",
    "fullName": "A Runner", "userName": "runner@example.com", "profileImageType": null,
    "location": "Lisbon", "favoriteActivityTypes": ["running", "cycling"],
    "runningTrainingSpeed": 3.25, "favoriteCyclingActivityTypes": null,
    "profileVisibility": "private", "showVo2Max": true, "userRoles": ["ROLE_USER"],
    "userLevel": 4, "userPoint": 250, "levelUpdateDate": "2024-01-02T03:04:05.0",
    "levelIsViewed": true, "userPro": false, "somethingNew": {"nested": [1, 2]}
  })");
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->ID, 3001);
  EXPECT_EQ(p->ProfileID, 9001);
  EXPECT_EQ(p->UserName, "runner@example.com");
  EXPECT_FALSE(p->ProfileImageType.has_value());
  EXPECT_EQ(p->Location, "Lisbon");
  EXPECT_EQ(p->FavoriteActivityTypes, (std::vector<std::string>{"running", "cycling"}));
  EXPECT_TRUE(p->FavoriteCyclingActivityTypes.empty());
  EXPECT_DOUBLE_EQ(p->RunningTrainingSpeed, 3.25);
  EXPECT_TRUE(p->ShowVO2Max);
  EXPECT_EQ(p->UserLevel, 4);
  EXPECT_EQ(p->LevelUpdateDate.time.RFC3339(), "2024-01-02T03:04:05Z");
  EXPECT_TRUE(p->LevelIsViewed);
}

TEST(UserProfileDecode, AbsentUserNameLeavesItEmpty) {
  auto p = decodeProfile(R"({"displayName": "x"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->UserName, "");
  EXPECT_TRUE(p->LevelUpdateDate.IsZero());
}

TEST(UserProfileDecode, WrongShapesFailTheWholeProfile) {
  for (const char* text : {
           R"({"levelUpdateDate": "2024-01-02T03:04:05Z"})",
           R"({"levelUpdateDate": "2024-01-02 03:04:05"})",
           R"({"userName": 7})",
           R"({"id": 1.5})",
           R"({"showAge": "yes"})",
           R"({"userRoles": "ROLE_USER"})",
           R"([])",
       }) {
    EXPECT_FALSE(decodeProfile(text)) << text;
  }
}

}  // namespace
}  // namespace tether::client
