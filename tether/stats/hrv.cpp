#include "tether/stats/hrv.h"

namespace tether::stats {

DailyHRV NewDailyHRV() {
  DailyHRV s;
  s.Base = BaseStats{"/usersummary-service/stats/hrv/daily/{start}/{end}", 28};
  return s;
}

}  // namespace tether::stats
