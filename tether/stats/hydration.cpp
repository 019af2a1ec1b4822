#include "tether/stats/hydration.h"

namespace tether::stats {

DailyHydration NewDailyHydration() {
  DailyHydration s;
  s.Base = BaseStats{"/usersummary-service/stats/hydration/daily/{start}/{end}", 28};
  return s;
}

}  // namespace tether::stats
