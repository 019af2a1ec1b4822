#include "tether/types/time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

namespace tether::types {

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `pos`.
bool Digits(std::string_view s, size_t& pos, int n, int& out) {
  if (pos + static_cast<size_t>(n) > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    char c = s[pos + static_cast<size_t>(i)];
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  pos += static_cast<size_t>(n);
  out = v;
  return true;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

int DaysIn(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

struct Parsed {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  int32_t nsec = 0;
};

// "YYYY-MM-DD" sep "HH:MM:SS" then an optional fraction.
bool ParseDateTime(std::string_view s, size_t& pos, char sep, Parsed& p, std::string& why) {
  if (!Digits(s, pos, 4, p.y) || !Expect(s, pos, '-') || !Digits(s, pos, 2, p.mo) ||
      !Expect(s, pos, '-') || !Digits(s, pos, 2, p.d) || !Expect(s, pos, sep) ||
      !Digits(s, pos, 2, p.h) || !Expect(s, pos, ':') || !Digits(s, pos, 2, p.mi) ||
      !Expect(s, pos, ':') || !Digits(s, pos, 2, p.se)) {
    why = "does not match the layout";
    return false;
  }
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',') && pos + 1 < s.size() &&
      IsDigit(s[pos + 1])) {
    ++pos;
    int n = 0;
    int64_t frac = 0;
    while (pos < s.size() && IsDigit(s[pos])) {
      if (n < 9) {
        frac = frac * 10 + (s[pos] - '0');
        ++n;
      }
      ++pos;
    }
    for (; n < 9; ++n) frac *= 10;
    p.nsec = static_cast<int32_t>(frac);
  }
  if (p.mo < 1 || p.mo > 12) {
    why = "month out of range";
    return false;
  }
  if (p.d < 1 || p.d > DaysIn(p.y, p.mo)) {
    why = "day out of range";
    return false;
  }
  if (p.h > 23) {
    why = "hour out of range";
    return false;
  }
  if (p.mi > 59) {
    why = "minute out of range";
    return false;
  }
  if (p.se > 59) {
    why = "second out of range";
    return false;
  }
  return true;
}

Error ParseError(std::string_view s, std::string_view layout, const std::string& why) {
  return Error::New(fmt::format("parsing time \"{}\" as \"{}\": {}", s, layout, why));
}

}  // namespace

int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

Time Time::FromUnix(int64_t sec, int32_t nsec, int32_t offset_seconds) {
  Time t;
  int64_t extra = FloorDiv(nsec, 1000000000);
  t.sec_ = sec + extra;
  t.nsec_ = static_cast<int32_t>(nsec - extra * 1000000000);
  t.offset_ = offset_seconds;
  return t;
}

bool Time::FromCivil(int year, int month, int day, int hour, int minute, int second,
                     int32_t nsec, int32_t offset_seconds, Time& out) {
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || nsec < 0 ||
      nsec > 999999999)
    return false;
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  int64_t local = days * 86400 + hour * 3600 + minute * 60 + second;
  out = FromUnix(local - offset_seconds, nsec, offset_seconds);
  return true;
}

int64_t Time::UnixNano() const { return sec_ * 1000000000 + nsec_; }

Time Time::In(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Local() const {
  time_t tt = static_cast<time_t>(sec_);
  struct tm tmv {};
  if (localtime_r(&tt, &tmv) == nullptr) return *this;
  return In(static_cast<int32_t>(tmv.tm_gmtoff));
}

Time Time::Add(Duration d) const {
  int64_t secs = d / kSecond;
  int64_t ns = d % kSecond;
  return FromUnix(sec_ + secs, static_cast<int32_t>(nsec_ + ns), offset_);
}

Duration Time::Sub(const Time& earlier) const {
  return (sec_ - earlier.sec_) * kSecond + (nsec_ - earlier.nsec_);
}

Civil Time::civil() const {
  int64_t local = sec_ + offset_;
  int64_t days = FloorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  Civil c{};
  unsigned m = 0, d = 0;
  CivilFromDays(days, c.year, m, d);
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = nsec_;
  c.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  return c;
}

std::string Time::RFC3339() const {
  Civil c = civil();
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month,
                                c.day, c.hour, c.minute, c.second);
  if (nsec_ != 0) {
    std::string frac = fmt::format("{:09d}", nsec_);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset_ == 0) {
    out += "Z";
  } else {
    int off = offset_ < 0 ? -offset_ : offset_;
    out += fmt::format("{}{:02d}:{:02d}", offset_ < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  }
  return out;
}

std::string Time::Format(std::string_view layout) const {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Civil c = civil();
  std::string out;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] != '%' || i + 1 == layout.size()) {
      out += layout[i];
      continue;
    }
    switch (layout[++i]) {
      case 'Y': out += fmt::format("{:04d}", c.year); break;
      case 'm': out += fmt::format("{:02d}", c.month); break;
      case 'd': out += fmt::format("{:02d}", c.day); break;
      case 'e': out += fmt::format("{:2d}", c.day); break;
      case 'H': out += fmt::format("{:02d}", c.hour); break;
      case 'M': out += fmt::format("{:02d}", c.minute); break;
      case 'S': out += fmt::format("{:02d}", c.second); break;
      case 'a': out += kDays[c.weekday]; break;
      case 'b': out += kMonths[c.month - 1]; break;
      case 'j': {
        int64_t jan1 = DaysFromCivil(c.year, 1, 1);
        int64_t today = DaysFromCivil(c.year, static_cast<unsigned>(c.month),
                                      static_cast<unsigned>(c.day));
        out += fmt::format("{:03d}", today - jan1 + 1);
        break;
      }
      case 'z': {
        int off = offset_ < 0 ? -offset_ : offset_;
        out += fmt::format("{}{:02d}{:02d}", offset_ < 0 ? '-' : '+', off / 3600, off / 60 % 60);
        break;
      }
      case '%': out += '%'; break;
      default:
        out += '%';
        out += layout[i];
    }
  }
  return out;
}

Time SystemNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time::FromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec));
}

Time SystemNowLocal() { return SystemNow().Local(); }

Result<Time> ParseRFC3339(std::string_view s) {
  static constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
  size_t pos = 0;
  Parsed p;
  std::string why;
  if (!ParseDateTime(s, pos, 'T', p, why)) return Fail(ParseError(s, kLayout, why));
  int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    bool neg = s[pos] == '-';
    ++pos;
    int oh = 0, om = 0;
    if (!Digits(s, pos, 2, oh) || !Expect(s, pos, ':') || !Digits(s, pos, 2, om))
      return Fail(ParseError(s, kLayout, "bad zone offset"));
    if (oh > 23 || om > 59) return Fail(ParseError(s, kLayout, "time zone offset out of range"));
    offset = (oh * 3600 + om * 60) * (neg ? -1 : 1);
  } else {
    return Fail(ParseError(s, kLayout, "missing time zone"));
  }
  if (pos != s.size()) return Fail(ParseError(s, kLayout, "extra text after the time"));
  Time t;
  Time::FromCivil(p.y, p.mo, p.d, p.h, p.mi, p.se, p.nsec, offset, t);
  return t;
}

Result<Time> ParseZoneless(std::string_view s, char sep) {
  const std::string layout = std::string("2006-01-02") + sep + "15:04:05";
  size_t pos = 0;
  Parsed p;
  std::string why;
  if (!ParseDateTime(s, pos, sep, p, why)) return Fail(ParseError(s, layout, why));
  if (pos != s.size()) return Fail(ParseError(s, layout, "extra text after the time"));
  Time t;
  Time::FromCivil(p.y, p.mo, p.d, p.h, p.mi, p.se, p.nsec, 0, t);
  return t;
}

Result<Time> ParseDate(std::string_view s) {
  size_t pos = 0;
  int y = 0, m = 0, d = 0;
  if (!Digits(s, pos, 4, y) || !Expect(s, pos, '-') || !Digits(s, pos, 2, m) ||
      !Expect(s, pos, '-') || !Digits(s, pos, 2, d) || pos != s.size())
    return Fail(ParseError(s, "2006-01-02", "does not match the layout"));
  Time t;
  if (!Time::FromCivil(y, m, d, 0, 0, 0, 0, 0, t))
    return Fail(ParseError(s, "2006-01-02", "day out of range"));
  return t;
}

std::string FormatDuration(Duration d) {
  // Same layout as the usual "%v" of a span: largest unit first, fractions trimmed.
  if (d == 0) return "0s";
  bool neg = d < 0;
  uint64_t u = neg ? static_cast<uint64_t>(-(d + 1)) + 1 : static_cast<uint64_t>(d);
  auto frac = [](uint64_t v, int prec, std::string& out) -> uint64_t {
    // Writes the `prec` low decimal digits of v as a fraction, trailing zeros dropped.
    std::string digits;
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) out = "." + digits;
    return v;
  };
  std::string out;
  if (u < 1000000000ULL) {
    std::string unit;
    int prec = 0;
    if (u < 1000ULL) {
      return std::string(neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "µs";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string f;
    uint64_t whole = frac(u, prec, f);
    out = std::to_string(whole) + f + unit;
  } else {
    std::string f;
    uint64_t secs = frac(u, 9, f);
    out = std::to_string(secs % 60) + f + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      uint64_t hours = mins / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return (neg ? "-" : "") + out;
}

}  // namespace tether::types
