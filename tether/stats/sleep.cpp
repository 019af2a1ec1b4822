#include "tether/stats/sleep.h"

namespace tether::stats {

DailySleep NewDailySleep() {
  DailySleep s;
  s.Base = BaseStats{"/usersummary-service/stats/sleep/daily/{start}/{end}", 28};
  return s;
}

}  // namespace tether::stats
