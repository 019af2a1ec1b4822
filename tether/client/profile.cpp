#include "tether/client/profile.h"

#include "tether/client/client.h"

namespace tether::client {

Status Decode(const json::Value& v, UserProfile& p) {
  json::Decoder d(v, "UserProfile");
  d.Field("id", p.ID)
      .Field("profileId", p.ProfileID)
      .Field("garminGuid", p.GarminGUID)
      .Field("displayName", p.DisplayName)
      .Field("fullName", p.FullName)
      .Field("userName", p.UserName)
      .Field("profileImageType", p.ProfileImageType)
      .Field("profileImageUrlLarge", p.ProfileImageURLLarge)
      .Field("profileImageUrlMedium", p.ProfileImageURLMedium)
      .Field("profileImageUrlSmall", p.ProfileImageURLSmall)
      .Field("location", p.Location)
      .Field("facebookUrl", p.FacebookURL)
      .Field("twitterUrl", p.TwitterURL)
      .Field("personalWebsite", p.PersonalWebsite)
      .Field("motivation", p.Motivation)
      .Field("bio", p.Bio)
      .Field("primaryActivity", p.PrimaryActivity)
      .Field("favoriteActivityTypes", p.FavoriteActivityTypes)
      .Field("runningTrainingSpeed", p.RunningTrainingSpeed)
      .Field("cyclingTrainingSpeed", p.CyclingTrainingSpeed)
      .Field("favoriteCyclingActivityTypes", p.FavoriteCyclingActivityTypes)
      .Field("cyclingClassification", p.CyclingClassification)
      .Field("cyclingMaxAvgPower", p.CyclingMaxAvgPower)
      .Field("swimmingTrainingSpeed", p.SwimmingTrainingSpeed)
      .Field("profileVisibility", p.ProfileVisibility)
      .Field("activityStartVisibility", p.ActivityStartVisibility)
      .Field("activityMapVisibility", p.ActivityMapVisibility)
      .Field("courseVisibility", p.CourseVisibility)
      .Field("activityHeartRateVisibility", p.ActivityHeartRateVisibility)
      .Field("activityPowerVisibility", p.ActivityPowerVisibility)
      .Field("badgeVisibility", p.BadgeVisibility)
      .Field("showAge", p.ShowAge)
      .Field("showWeight", p.ShowWeight)
      .Field("showHeight", p.ShowHeight)
      .Field("showWeightClass", p.ShowWeightClass)
      .Field("showAgeRange", p.ShowAgeRange)
      .Field("showGender", p.ShowGender)
      .Field("showActivityClass", p.ShowActivityClass)
      .Field("showVo2Max", p.ShowVO2Max)
      .Field("showPersonalRecords", p.ShowPersonalRecords)
      .Field("showLast12Months", p.ShowLast12Months)
      .Field("showLifetimeTotals", p.ShowLifetimeTotals)
      .Field("showUpcomingEvents", p.ShowUpcomingEvents)
      .Field("showRecentFavorites", p.ShowRecentFavorites)
      .Field("showRecentDevice", p.ShowRecentDevice)
      .Field("showRecentGear", p.ShowRecentGear)
      .Field("showBadges", p.ShowBadges)
      .Field("otherActivity", p.OtherActivity)
      .Field("otherPrimaryActivity", p.OtherPrimaryActivity)
      .Field("otherMotivation", p.OtherMotivation)
      .Field("userRoles", p.UserRoles)
      .Field("nameApproved", p.NameApproved)
      .Field("userProfileFullName", p.UserProfileFullName)
      .Field("makeGolfScorecardsPrivate", p.MakeGolfScorecardsPrivate)
      .Field("allowGolfLiveScoring", p.AllowGolfLiveScoring)
      .Field("allowGolfScoringByConnections", p.AllowGolfScoringByConnections)
      .Field("userLevel", p.UserLevel)
      .Field("userPoint", p.UserPoint)
      .Custom("levelUpdateDate",
              [&](const json::Value& t) { return UnmarshalJSON(t, p.LevelUpdateDate); })
      .Field("levelIsViewed", p.LevelIsViewed)
      .Field("levelPointThreshold", p.LevelPointThreshold)
      .Field("userPointOffset", p.UserPointOffset)
      .Field("userPro", p.UserPro);
  return d.Finish();
}

Result<UserProfile> Client::GetUserProfile() const { return profile(true); }

Result<UserProfile> Client::profile(bool renew) const {
  auto req = NewRequest("GET", APIURL("/userprofile-service/socialProfile"));
  if (!req) return Fail(Error::API("Failed to create profile request", 0, "", req.error()));
  req->Set("User-Agent", std::string(kMobileUserAgent));
  auto res = send(Call{std::move(*req), renew});
  if (!res) return Fail(Error::API("Failed to get user profile", 0, "", res.error()));
  if (res->status != 200) {
    return Fail(Error::API("Profile request failed", res->status, std::move(res->body)));
  }
  auto value = json::ParseFirst(res->body);
  if (!value)
    return Fail(DecodeFailure("Failed to parse profile", res->status, res->body, value.error()));
  UserProfile profile;
  if (auto st = Decode(*value, profile); !st) {
    return Fail(Error::IO("Failed to parse profile", st.error()));
  }
  return profile;
}

}  // namespace tether::client
