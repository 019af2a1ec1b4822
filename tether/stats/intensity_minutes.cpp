#include "tether/stats/intensity_minutes.h"

namespace tether::stats {

DailyIntensityMinutes NewDailyIntensityMinutes() {
  DailyIntensityMinutes s;
  s.Base = BaseStats{"/usersummary-service/stats/intensity_minutes/daily/{start}/{end}", 28};
  return s;
}

}  // namespace tether::stats
