#pragma once
// The signed-in user's social profile as the service sends it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tether/client/custom_time.h"
#include "tether/errors/errors.h"
#include "tether/utils/json.h"

namespace tether::client {

struct UserProfile {
  int64_t ID = 0;
  int64_t ProfileID = 0;
  std::string GarminGUID;
  std::string DisplayName;
  std::string FullName;
  std::string UserName;
  std::optional<std::string> ProfileImageType;
  std::optional<std::string> ProfileImageURLLarge;
  std::optional<std::string> ProfileImageURLMedium;
  std::optional<std::string> ProfileImageURLSmall;
  std::optional<std::string> Location;
  std::optional<std::string> FacebookURL;
  std::optional<std::string> TwitterURL;
  std::optional<std::string> PersonalWebsite;
  std::optional<std::string> Motivation;
  std::optional<std::string> Bio;
  std::optional<std::string> PrimaryActivity;
  std::vector<std::string> FavoriteActivityTypes;
  double RunningTrainingSpeed = 0;
  double CyclingTrainingSpeed = 0;
  std::vector<std::string> FavoriteCyclingActivityTypes;
  std::optional<std::string> CyclingClassification;
  double CyclingMaxAvgPower = 0;
  double SwimmingTrainingSpeed = 0;
  std::string ProfileVisibility;
  std::string ActivityStartVisibility;
  std::string ActivityMapVisibility;
  std::string CourseVisibility;
  std::string ActivityHeartRateVisibility;
  std::string ActivityPowerVisibility;
  std::string BadgeVisibility;
  bool ShowAge = false;
  bool ShowWeight = false;
  bool ShowHeight = false;
  bool ShowWeightClass = false;
  bool ShowAgeRange = false;
  bool ShowGender = false;
  bool ShowActivityClass = false;
  bool ShowVO2Max = false;
  bool ShowPersonalRecords = false;
  bool ShowLast12Months = false;
  bool ShowLifetimeTotals = false;
  bool ShowUpcomingEvents = false;
  bool ShowRecentFavorites = false;
  bool ShowRecentDevice = false;
  bool ShowRecentGear = false;
  bool ShowBadges = false;
  std::optional<std::string> OtherActivity;
  std::optional<std::string> OtherPrimaryActivity;
  std::optional<std::string> OtherMotivation;
  std::vector<std::string> UserRoles;
  bool NameApproved = false;
  std::string UserProfileFullName;
  bool MakeGolfScorecardsPrivate = false;
  bool AllowGolfLiveScoring = false;
  bool AllowGolfScoringByConnections = false;
  int64_t UserLevel = 0;
  int64_t UserPoint = 0;
  CustomTime LevelUpdateDate;
  bool LevelIsViewed = false;
  int64_t LevelPointThreshold = 0;
  int64_t UserPointOffset = 0;
  bool UserPro = false;
};

// Unknown keys are ignored; a value of the wrong type fails the whole profile.
Status Decode(const json::Value& v, UserProfile& out);

}  // namespace tether::client
