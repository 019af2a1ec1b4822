#pragma once
// An instant with nanosecond precision and a fixed zone offset, the zero time being
// 0001-01-01T00:00:00Z, plus time spans in nanoseconds.

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tether/errors/errors.h"

namespace tether::types {

// A time span in nanoseconds.
using Duration = int64_t;
inline constexpr Duration kNanosecond = 1;
inline constexpr Duration kMicrosecond = 1000;
inline constexpr Duration kMillisecond = 1000 * kMicrosecond;
inline constexpr Duration kSecond = 1000 * kMillisecond;
inline constexpr Duration kMinute = 60 * kSecond;
inline constexpr Duration kHour = 60 * kMinute;

// The "%v" text of a span: 1h2m5s, 10m0s, 59s, 1.5s, 250ms, 0s.
std::string FormatDuration(Duration d);

struct Civil {
  int year, month, day, hour, minute, second, nanosecond;
  int weekday;  // 0 = Sunday
};

class Time {
 public:
  Time() = default;  // the zero time
  static Time FromUnix(int64_t sec, int32_t nsec = 0, int32_t offset_seconds = 0);
  // Civil fields read in the zone `offset_seconds` east of UTC; false on an impossible date.
  static bool FromCivil(int year, int month, int day, int hour, int minute, int second,
                        int32_t nsec, int32_t offset_seconds, Time& out);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  int32_t Offset() const { return offset_; }
  int64_t UnixNano() const;

  Time UTC() const { return In(0); }
  Time In(int32_t offset_seconds) const;
  // The same instant in the machine's local zone (TZ), offset as it was at that instant.
  Time Local() const;
  Time Add(Duration d) const;
  Duration Sub(const Time& earlier) const;
  Civil civil() const;

  // RFC 3339 with up to nine fraction digits, trailing zeros dropped, "Z" for offset 0.
  std::string RFC3339() const;
  // strftime-style text of the civil fields in this time's own offset (%Y %m %d %H %M %S
  // %a %b %e %j %z %%). The fraction is not available through it.
  std::string Format(std::string_view layout) const;

  // Ordering by instant; equality compares instant and offset.
  std::strong_ordering operator<=>(const Time& o) const {
    if (auto c = sec_ <=> o.sec_; c != 0) return c;
    return nsec_ <=> o.nsec_;
  }
  bool operator==(const Time& o) const {
    return sec_ == o.sec_ && nsec_ == o.nsec_ && offset_ == o.offset_;
  }
  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }

  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

 private:
  int64_t sec_ = kZeroUnix;  // seconds since 1970-01-01T00:00:00Z
  int32_t nsec_ = 0;         // 0..999999999
  int32_t offset_ = 0;       // seconds east of UTC
};

// A source of "now"; a context carries the one the library uses, so tests can make it exact.
using Clock = std::function<Time()>;
Time SystemNow();       // UTC
Time SystemNowLocal();  // local zone

// Reading: RFC 3339 ("2006-01-02T15:04:05.999999999Z07:00"), a fraction of one or more digits
// after "." or "," (digits beyond nine dropped).
Result<Time> ParseRFC3339(std::string_view s);
// "YYYY-MM-DD" + `sep` + "HH:MM:SS" with optional fraction, no zone: taken as UTC.
Result<Time> ParseZoneless(std::string_view s, char sep);
// "YYYY-MM-DD" as midnight UTC; strict: four-digit year, two-digit month and day, a real date.
Result<Time> ParseDate(std::string_view s);

// Civil-date helpers.
int64_t DaysFromCivil(int y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d);

}  // namespace tether::types
