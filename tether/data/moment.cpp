#include "tether/data/moment.h"

#include "tether/data/answer.h"
#include "tether/types/custom_time.h"
#include "tether/types/date.h"
#include "tether/types/wall_clock.h"

namespace tether::data {
namespace {

// Null, "" and "null" are times the service did not send.
bool unsent(const json::Value& v) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  const std::string s = types::TrimmedTimeText(v);
  return s.empty() || s == "null";
}

bool hasZone(std::string_view s) {
  if (s.size() < 20) return false;
  return s.back() == 'Z' || s.back() == 'z' || s[s.size() - 6] == '+' || s[s.size() - 6] == '-';
}

}  // namespace

Moment Moment::WithTwin(const Moment& gmt) const {
  if (form_ != Form::Wall || gmt.form_ != Form::Instant) return *this;
  auto offset = types::TwinOffset(time_, gmt.time_);
  if (!offset) return *this;
  return Instant(types::AtOffset(time_, *offset));
}

void Moment::Write(json::Writer& w) const {
  switch (form_) {
    case Form::Absent:
      w.Null();
      return;
    case Form::Instant:
      w.String(time_.RFC3339());
      return;
    case Form::Wall:
      w.String(types::ZonelessText(time_));
      return;
    case Form::Date:
      w.String(types::DateText(time_.UTC()));
      return;
  }
}

Status ReadInstant(const json::Value& v, std::string_view field, Moment& out) {
  if (unsent(v)) return {};
  // A bare date where a time was expected is kept as the date it is, not made midnight.
  if (v.is_string()) {
    if (auto day = types::ParseDate(types::TrimmedTimeText(v))) {
      out = Moment::Date(*day);
      return {};
    }
  }
  types::Time t;
  if (auto st = ReadTime(v, field, t); !st) return st;
  out = Moment::Instant(t);
  return {};
}

Status ReadWall(const json::Value& v, std::string_view field, Moment& out) {
  if (unsent(v)) return {};
  if (v.is_string()) {
    const std::string s = types::TrimmedTimeText(v);
    if (auto day = types::ParseDate(s)) {
      out = Moment::Date(*day);
      return {};
    }
    if (hasZone(s)) {
      auto t = types::ParseRFC3339(s);
      if (!t) return Fail(Mismatch(v, field, "time"));
      out = Moment::Instant(*t);
      return {};
    }
  }
  types::Time t;
  if (auto st = ReadTime(v, field, t); !st) return st;
  out = Moment::Wall(t);
  return {};
}

Status ReadDate(const json::Value& v, std::string_view field, Moment& out) {
  if (unsent(v)) return {};
  if (!v.is_string()) return Fail(Mismatch(v, field, "date"));
  const std::string s = types::TrimmedTimeText(v);
  auto day = types::ParseDate(s.substr(0, 10));
  // Whatever follows the date must be a time of day of that same date.
  if (!day || (s.size() > 10 && !types::ParseZoneless(s, 'T') && !types::ParseZoneless(s, ' ') &&
               !types::ParseRFC3339(s))) {
    return Fail(Mismatch(v, field, "date"));
  }
  out = Moment::Date(*day);
  return {};
}

}  // namespace tether::data
