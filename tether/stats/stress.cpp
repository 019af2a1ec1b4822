#include "tether/stats/stress.h"

namespace tether::stats {

DailyStress NewDailyStress() {
  DailyStress s;
  s.Base = BaseStats{"/usersummary-service/stats/stress/daily/{start}/{end}", 28};
  return s;
}

}  // namespace tether::stats
