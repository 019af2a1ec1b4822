#include "tether/stats/steps.h"

namespace tether::stats {

DailySteps NewDailySteps() {
  DailySteps s;
  s.Base = BaseStats{"/usersummary-service/stats/steps/daily/{start}/{end}", 28};
  return s;
}

}  // namespace tether::stats
