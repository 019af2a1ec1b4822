// The wellness answer decoders on arbitrary answers, converted the way the fetch converts
// them. A decoded record written as the tool prints it, converted and decoded again, writes the
// same text: what the tool prints is what it read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tether/data/answer.h"
#include "tether/data/body_battery.h"
#include "tether/data/hrv.h"
#include "tether/data/sleep.h"
#include "tether/data/weight.h"
#include "tether/types/time.h"
#include "tether/utils/camel_to_snake.h"

namespace {

using tether::json::Value;

tether::Result<Value> convert(const Value& answer) {
  return tether::data::Normalize(tether::utils::CamelToSnakeDict(answer));
}

// False for a written time whose year RFC 3339 cannot hold (answers can give milliseconds for
// any year); a time of years 0 to 9999 must always read back.
bool timesReadBack(const Value& v) {
  if (v.is_structured()) {
    for (const auto& item : v)
      if (!timesReadBack(item)) return false;
    return true;
  }
  if (!v.is_string()) return true;
  const auto& s = v.get_ref<const std::string&>();
  const size_t t = s.find('T');
  if (t == std::string::npos || t < 10 || s.find(':', t) == std::string::npos) return true;
  const bool fourDigitYear = s.size() > 4 && s[4] == '-' && s[0] >= '0' && s[0] <= '9';
  // A local wall-clock time without a twin is written without a zone.
  if (fourDigitYear && !tether::types::ParseRFC3339(s) && !tether::types::ParseZoneless(s, 'T'))
    std::abort();
  return fourDigitYear;
}

template <class Record>
void roundTrip(const Value& converted) {
  Record r;
  if (!tether::data::Decode(converted, r)) return;
  tether::json::Writer w;
  tether::data::WriteJSON(w, r);
  auto written = tether::json::Parse(w.str());
  if (!written) std::abort();
  if (!timesReadBack(*written)) return;
  auto again = convert(*written);
  if (!again) std::abort();
  Record back;
  if (!tether::data::Decode(*again, back)) std::abort();
  tether::json::Writer w2;
  tether::data::WriteJSON(w2, back);
  if (w2.str() != w.str()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto answer = tether::json::ParseFirst(body);
  if (!answer || !answer->is_object()) return 0;
  auto converted = convert(*answer);
  if (!converted) return 0;
  roundTrip<tether::data::DailyBodyBatteryStress>(*converted);
  (void)tether::data::HasSleep(*converted);
  roundTrip<tether::data::SleepResult>(*converted);
  roundTrip<tether::data::HRVData>(*converted);
  // Weight is written in kilograms under names of its own, so it does not read back.
  tether::data::WeightData weight;
  if (tether::data::Decode(*converted, weight)) {
    tether::json::Writer w;
    tether::data::WriteJSON(w, weight);
    if (!tether::json::Parse(w.str())) std::abort();
  }
  return 0;
}
