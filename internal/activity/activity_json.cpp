// The stored JSON form of an activity.

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/activity/activity.h"
#include "tether/utils/json.h"
#include "tether/utils/strings.h"

namespace pacedeck::models {

using tether::Error;
using tether::Fail;
using tether::Result;
using tether::Status;
namespace json = tether::json;

namespace {

// Passes any finite double and turns the rest into an error naming NaN, +Inf or -Inf, since JSON
// has no number form for them. checkFields also runs it over series elements, where it lets the
// NaN verdict pass.
Status checkFinite(double v) {
  if (std::isfinite(v)) return {};
  return Fail(fmt::format("json: unsupported value: {}",
                          std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")));
}

// Keeps three cases apart in the output: an absent series is null, an empty one is [], and a gap
// is a null inside the array. Infinities are not looked for here; MarshalActivity has refused them
// before the writer starts.
void writeSeries(json::Writer& w, std::string_view key,
                 const std::optional<std::vector<double>>& series) {
  w.Key(key);
  if (!series) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (double v : *series) {
    // A point the channel lacks.
    if (std::isnan(v)) {
      w.Null();
    } else {
      w.Double(v);
    }
  }
  w.EndArray();
}

// The field argument comes with its record's name in front, such as "Activity.Date", so the error
// text tells which object held the wrong value.
Status mismatch(std::string_view field, const json::Value& got, std::string_view want) {
  return Fail(fmt::format("json: cannot unmarshal {} into field {} of type {}", json::TypeName(got),
                          field, want));
}

// A series: null clears it, null elements read as gaps (see settleGaps).
Status readSeries(const json::Value& v, std::string_view field,
                  std::optional<std::vector<double>>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_array()) return mismatch(field, v, "[]float64");
  // The elements gather in a local list and move to out only at the end, so a bad element halfway
  // leaves the field as it was.
  std::vector<double> list;
  list.reserve(v.size());
  for (const auto& item : v) {
    if (item.is_null()) {
      list.push_back(std::nan(""));
    } else if (item.is_number()) {
      list.push_back(item.get<double>());
    } else {
      return mismatch(field, item, "float64");
    }
  }
  out = std::move(list);
  return {};
}

// ---- the field list ---------------------------------------------------------------------------
// Written once: the writer, the generic reader and the quick reader all walk these tables, in
// this order (the order of the stored form).

// The Opt kinds are written as null when absent (a zero time for OptDate); Names is a list of
// texts.
enum class Kind { Text, Int, Float, Date, Series, Metrics, OptInt, OptFloat, OptDate, Names };

// Ties a stored key to a member of Record. The address comes back as void*, so the compiler cannot
// check that kind matches the member's real type: a wrong Kind in a table would still build and
// then read or write the memory as another type.
template <typename Record>
struct Field {
  std::string_view name;
  Kind kind;
  void* (*at)(Record&);
};

// The lambda captures nothing, so it converts to the plain function pointer in Field and the
// tables can be constexpr.
#define PACEDECK_FIELD(Record, name, kind, member)           \
  Field<Record> {                                            \
    name, kind, [](Record& r) -> void* { return &r.member; } \
  }

// The order here is the order of the keys in the file. A new field goes at the end, with a Kind
// that fits its member exactly: Int for int64_t, Float for double, OptFloat for
// std::optional<double>.
constexpr Field<ActivityMetrics> kMetricsFields[] = {
    PACEDECK_FIELD(ActivityMetrics, "AvgHeartRate", Kind::Int, AvgHeartRate),
    PACEDECK_FIELD(ActivityMetrics, "MaxHeartRate", Kind::Int, MaxHeartRate),
    PACEDECK_FIELD(ActivityMetrics, "AvgPace", Kind::Float, AvgPace),
    PACEDECK_FIELD(ActivityMetrics, "AvgSpeed", Kind::Float, AvgSpeed),
    PACEDECK_FIELD(ActivityMetrics, "ElevationGain", Kind::Float, ElevationGain),
    PACEDECK_FIELD(ActivityMetrics, "ElevationLoss", Kind::Float, ElevationLoss),
    PACEDECK_FIELD(ActivityMetrics, "TrainingStress", Kind::Float, TrainingStress),
    PACEDECK_FIELD(ActivityMetrics, "RecoveryTime", Kind::Int, RecoveryTime),
    PACEDECK_FIELD(ActivityMetrics, "IntensityFactor", Kind::Float, IntensityFactor),
    PACEDECK_FIELD(ActivityMetrics, "HeartRateData", Kind::Series, HeartRateData),
    PACEDECK_FIELD(ActivityMetrics, "ElevationData", Kind::Series, ElevationData),
    PACEDECK_FIELD(ActivityMetrics, "TimeData", Kind::Series, TimeData),
    PACEDECK_FIELD(ActivityMetrics, "DistanceData", Kind::Series, DistanceData),
    PACEDECK_FIELD(ActivityMetrics, "MaxSpeed", Kind::OptFloat, MaxSpeed),
    PACEDECK_FIELD(ActivityMetrics, "AerobicTrainingEffect", Kind::OptFloat, AerobicTrainingEffect),
    PACEDECK_FIELD(ActivityMetrics, "AnaerobicTrainingEffect", Kind::OptFloat,
                   AnaerobicTrainingEffect),
    PACEDECK_FIELD(ActivityMetrics, "TrainingLoad", Kind::OptFloat, TrainingLoad),
};

// Metrics is the one nested record; its kind sends each walker on to kMetricsFields. Duration is
// listed as Int and the two optional durations as OptInt, which rests on Duration being int64_t.
constexpr Field<Activity> kActivityFields[] = {
    PACEDECK_FIELD(Activity, "ID", Kind::Text, ID),
    PACEDECK_FIELD(Activity, "Name", Kind::Text, Name),
    PACEDECK_FIELD(Activity, "Description", Kind::Text, Description),
    PACEDECK_FIELD(Activity, "Type", Kind::Text, Type),
    PACEDECK_FIELD(Activity, "Date", Kind::Date, Date),
    PACEDECK_FIELD(Activity, "Duration", Kind::Int, Duration),
    PACEDECK_FIELD(Activity, "Distance", Kind::Float, Distance),
    PACEDECK_FIELD(Activity, "Elevation", Kind::Float, Elevation),
    PACEDECK_FIELD(Activity, "Calories", Kind::Int, Calories),
    PACEDECK_FIELD(Activity, "Metrics", Kind::Metrics, Metrics),
    PACEDECK_FIELD(Activity, "StartTimeLocal", Kind::OptDate, StartTimeLocal),
    PACEDECK_FIELD(Activity, "MovingDuration", Kind::OptInt, MovingDuration),
    PACEDECK_FIELD(Activity, "ElapsedDuration", Kind::OptInt, ElapsedDuration),
    PACEDECK_FIELD(Activity, "Unsent", Kind::Names, Unsent),
};

#undef PACEDECK_FIELD

// slot casts the address of a Duration to int64_t*, which is valid only while the two are the same
// type.
static_assert(std::is_same_v<tether::types::Duration, int64_t>, "Duration is read as an integer");
// QuickReader::object marks the keys it has met as bits of one uint32_t, so a table of more than
// 32 fields would shift past its width.
static_assert(std::size(kActivityFields) <= 32 && std::size(kMetricsFields) <= 32);

// The one place where void* becomes a typed reference again. T must be the type that the field's
// kind stands for, so callers choose it inside the matching case of a switch on kind.
template <typename T, typename Record>
T& slot(const Field<Record>& f, Record& r) {
  return *static_cast<T*>(f.at(r));
}
template <typename T, typename Record>
const T& slot(const Field<Record>& f, const Record& r) {
  // Field::at takes a mutable record, but it only forms an address, and the result is const again
  // before anyone sees it. Nothing is written through the cast.
  return *static_cast<const T*>(f.at(const_cast<Record&>(r)));
}

using Series = std::optional<std::vector<double>>;
using OptInt = std::optional<int64_t>;
using OptFloat = std::optional<double>;
using Names = std::vector<std::string>;

// Gaps belong to aligned series only: in a file without a time axis a null element is 0, as it
// always was.
void settleGaps(ActivityMetrics& m) {
  // Runs only after the whole record is read: TimeData comes after HeartRateData in the file, so a
  // reader cannot yet know what a null heart rate means when it meets one. Without TimeData, 120,
  // null, 130 becomes 120, 0, 130; with it, even an empty one, the gap stays NaN.
  if (m.TimeData) return;
  for (Series* s : {&m.HeartRateData, &m.ElevationData, &m.DistanceData}) {
    if (!*s) continue;
    for (double& v : **s) {
      if (std::isnan(v)) v = 0;
    }
  }
}

// Values the writer could only write in a form that does not read back.
template <typename Record, size_t N>
Status checkFields(const Field<Record> (&fields)[N], const Record& r) {
  // Only the kinds that hold doubles are looked at. Times are left to checkTime, and a Metrics
  // field is passed over, so its own table needs a separate call.
  for (const auto& f : fields) {
    if (f.kind == Kind::Float) {
      if (auto st = checkFinite(slot<double>(f, r)); !st) return st;
    } else if (f.kind == Kind::OptFloat) {
      if (const OptFloat& v = slot<OptFloat>(f, r)) {
        if (auto st = checkFinite(*v); !st) return st;
      }
    } else if (f.kind == Kind::Series) {
      // The reference binds to the stored optional and the condition tests whether it holds a
      // value, so a long series is not copied just to be checked.
      if (const Series& series = slot<Series>(f, r)) {
        for (double v : *series) {
          // NaN is a gap, written as null.
          if (auto st = checkFinite(v); !st && !std::isnan(v)) return st;
        }
      }
    }
  }
  return {};
}

// RFC 3339 has four digits for the year and less than a day for the offset: year 9999 passes and
// 10000 fails, an offset of 86399 seconds passes and 86400 fails, in either direction.
Status checkTime(const tether::types::Time& t) {
  const int year = t.civil().year;
  if (year < 0 || year > 9999) return Fail("Time.MarshalJSON: year outside of range [0,9999]");
  if (t.Offset() <= -86400 || t.Offset() >= 86400) {
    return Fail("Time.MarshalJSON: timezone hour outside of range [0,23]");
  }
  return {};
}

// The first failure is the one reported: the times, then the activity's own figures, then those of
// its metrics.
Status checkWritable(const Activity& a) {
  if (auto st = checkTime(a.Date); !st) return st;
  // A zero local start is written as null, so it has no text form to check. Date has no such way
  // out and is checked even when zero.
  if (!a.StartTimeLocal.IsZero()) {
    if (auto st = checkTime(a.StartTimeLocal); !st) return st;
  }
  if (auto st = checkFields(kActivityFields, a); !st) return st;
  return checkFields(kMetricsFields, a.Metrics);
}

// Writes every field of the table, absent or not, so the set of keys is the same in each file. A
// new Kind needs a case here, in readFields and in QuickReader::value.
template <typename Record, size_t N>
void writeFields(json::Writer& w, const Field<Record> (&fields)[N], const Record& r) {
  w.BeginObject();
  for (const auto& f : fields) {
    switch (f.kind) {
      case Kind::Text:
        w.Field(f.name, slot<std::string>(f, r));
        break;
      case Kind::Int:
        w.Field(f.name, slot<int64_t>(f, r));
        break;
      case Kind::Float:
        w.Field(f.name, slot<double>(f, r));
        break;
      case Kind::Date:
        w.Field(f.name, slot<tether::types::Time>(f, r).RFC3339());
        break;
      case Kind::Series:
        writeSeries(w, f.name, slot<Series>(f, r));
        break;
      case Kind::Metrics:
        w.Key(f.name);
        // The recursion goes one level deep, because kMetricsFields holds no field of kind
        // Metrics.
        writeFields(w, kMetricsFields, slot<ActivityMetrics>(f, r));
        break;
      case Kind::OptInt:
        if (const OptInt& v = slot<OptInt>(f, r)) {
          w.Field(f.name, *v);
        } else {
          w.Key(f.name).Null();
        }
        break;
      case Kind::OptFloat:
        if (const OptFloat& v = slot<OptFloat>(f, r)) {
          w.Field(f.name, *v);
        } else {
          w.Key(f.name).Null();
        }
        break;
      case Kind::OptDate:
        if (const auto& t = slot<tether::types::Time>(f, r); !t.IsZero()) {
          w.Field(f.name, t.RFC3339());
        } else {
          w.Key(f.name).Null();
        }
        break;
      // A list of names has no absent state: an empty one is written as [], not null.
      case Kind::Names:
        w.Key(f.name).BeginArray();
        for (const std::string& name : slot<Names>(f, r)) w.String(name);
        w.EndArray();
        break;
    }
  }
  w.EndObject();
}

// Null leaves the time as it was, which for a fresh record means its default. A text that does not
// parse fails with the parser's own error instead of the mismatch text.
Status readDate(const json::Value& v, tether::types::Time& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_string()) return mismatch(field, v, "time.Time");
  auto t = tether::types::ParseRFC3339(v.get_ref<const std::string&>());
  if (!t) return Fail(t.error());
  out = *t;
  return {};
}

// The decoder d looks up each key of the table in v, and Finish gives the outcome for the whole
// record. The kinds it has no direct reading for go through Custom, with the null and type rules
// spelled out in the lambda.
template <typename Record, size_t N>
Status readFields(const json::Value& v, std::string_view record, const Field<Record> (&fields)[N],
                  Record& r) {
  json::Decoder d(v, record);
  for (const auto& f : fields) {
    switch (f.kind) {
      case Kind::Text:
        d.Field(f.name, slot<std::string>(f, r));
        break;
      case Kind::Int:
        d.Field(f.name, slot<int64_t>(f, r));
        break;
      case Kind::Float:
        d.Field(f.name, slot<double>(f, r));
        break;
      // Both date kinds read alike. They differ only in the writer, where a zero OptDate becomes
      // null.
      case Kind::Date:
      case Kind::OptDate:
        d.Custom(f.name, [&](const json::Value& x) {
          return readDate(x, slot<tether::types::Time>(f, r), fmt::format("{}.{}", record, f.name));
        });
        break;
      case Kind::OptInt:
        d.Custom(f.name, [&](const json::Value& x) -> Status {
          if (x.is_null()) return {};
          // An integer above INT64_MAX is held as unsigned, and get<int64_t> would turn it
          // negative: 9223372036854775808 is refused here. So is 3.0, which is a number but not an
          // integer; the quick reader gives up on both as well.
          if (!x.is_number_integer() || (x.is_number_unsigned() && x.get<uint64_t>() > INT64_MAX))
            return mismatch(fmt::format("{}.{}", record, f.name), x, "int64");
          slot<OptInt>(f, r) = x.get<int64_t>();
          return {};
        });
        break;
      case Kind::OptFloat:
        d.Custom(f.name, [&](const json::Value& x) -> Status {
          if (x.is_null()) return {};
          if (!x.is_number()) return mismatch(fmt::format("{}.{}", record, f.name), x, "float64");
          slot<OptFloat>(f, r) = x.get<double>();
          return {};
        });
        break;
      case Kind::Names:
        d.Field(f.name, slot<Names>(f, r));
        break;
      case Kind::Series:
        d.Custom(f.name, [&](const json::Value& x) {
          return readSeries(x, fmt::format("{}.{}", record, f.name), slot<Series>(f, r));
        });
        break;
      case Kind::Metrics:
        d.Custom(f.name, [&](const json::Value& x) {
          // The nested record starts its own error prefix, so a fault inside it is reported as
          // "ActivityMetrics.AvgPace", without "Activity" in front.
          return readFields(x, "ActivityMetrics", kMetricsFields, slot<ActivityMetrics>(f, r));
        });
        break;
    }
  }
  return d.Finish();
}

// ---- the quick reader -------------------------------------------------------------------------
// Reads the writer's own form straight from the bytes into the record. It takes only what the
// generic decoding reads the same way: keys spelled exactly as a field and present once, values
// of their field's type, numbers in the forms the generic reader turns into the same double,
// texts of valid UTF-8 without control characters, a Date that parses. At anything else (a key
// equal to a field's only without case, an unknown or repeated key, a wrong type, a lone
// surrogate, a document the generic parser would repair or refuse) it gives up, and the generic
// decoding gives the verdict and its error text.
class QuickReader {
 public:
  // Keeps bare pointers into s, so the text must outlive the reader. It needs no terminating zero:
  // the methods test against end_ before they read a byte.
  explicit QuickReader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  // On false the record may be half filled and must be thrown away. What follows the closing brace
  // is not looked at, as only the first JSON value counts.
  bool Read(Activity& a) {
    ws();
    return object(kActivityFields, a);
  }

 private:
  static bool isWs(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  void ws() {
    while (p_ != end_ && isWs(*p_)) ++p_;
  }
  // The same, a run of up to 16 at a time: the writer indents every element of a series.
  void wideWs() {
#if defined(__SSE2__)
    // The load reads 16 bytes at once, so it runs only when that many are left before end_.
    if (end_ - p_ >= 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')),
                                                      _mm_cmpeq_epi8(c, _mm_set1_epi8('\n'))),
                                         _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\r')),
                                                      _mm_cmpeq_epi8(c, _mm_set1_epi8('\t'))));
      // Each blank gives a 1 bit, and the complement's lowest set bit is the first byte that is
      // not blank. Nine blanks give 0x1FF, so p_ moves by 9; sixteen give 0xFFFF, and bit 16 of
      // the complement makes it move by 16.
      const auto other = ~static_cast<uint32_t>(_mm_movemask_epi8(space));  // bit 16 and up set
      p_ += std::countr_zero(other);
    }
#endif
    // Finishes runs longer than 16 and does all the work near the end of the text or without SSE2.
    ws();
  }
  // Skips blanks first and steps over c only when it is there. On false the blanks stay skipped,
  // which does no harm as a mismatch ends the quick reading.
  bool eat(char c) {
    ws();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // Looks at four bytes only. In "nullx" the x is left for the caller, which expects a comma or a
  // closing sign there and gives up.
  bool literalNull() {
    if (end_ - p_ < 4 || std::memcmp(p_, "null", 4) != 0) return false;
    p_ += 4;
    return true;
  }

  // Handles the activity and its nested metrics alike. Keys may come in any order and may be
  // missing; a missing one leaves its member at the default.
  template <typename Record, size_t N>
  bool object(const Field<Record> (&fields)[N], Record& r) {
    if (!eat('{')) return false;
    ws();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    uint32_t seen = 0;
    for (;;) {
      ws();
      if (p_ == end_ || *p_ != '"') return false;
      std::string_view key;
      if (!plainKey(key)) return false;
      size_t i = 0;
      while (i < N && fields[i].name != key) ++i;
      // Bit i stands for fields[i]: after "ID" and "Name" seen is 3, and a second "ID" finds bit 0
      // set. Repeated keys go to the generic reader, so that its rule for them holds.
      if (i == N || (seen & (1u << i)) != 0) return false;
      seen |= 1u << i;
      if (!eat(':')) return false;
      ws();
      if (!value(fields[i], r)) return false;
      ws();
      if (p_ == end_) return false;
      // After a comma the loop insists on a quote, so a trailing comma as in {"ID":"a",} is not
      // accepted.
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  // The caller has already skipped the blanks before the value, which text, integer and number
  // rely on as they skip none themselves.
  template <typename Record>
  bool value(const Field<Record>& f, Record& r) {
    // Null is tested before the kind because it is allowed for every field. No other JSON value
    // starts with n.
    if (p_ != end_ && *p_ == 'n') {
      if (!literalNull()) return false;
      // Null leaves a field as it is; a series becomes absent.
      if (f.kind == Kind::Series) slot<Series>(f, r).reset();
      if (f.kind == Kind::Names) slot<Names>(f, r).clear();
      return true;
    }
    switch (f.kind) {
      case Kind::Text:
        return text(slot<std::string>(f, r));
      case Kind::Int:
        return integer(slot<int64_t>(f, r));
      case Kind::Float:
        return number(slot<double>(f, r));
      case Kind::Date: {
        std::string t;
        if (!text(t)) return false;
        auto parsed = tether::types::ParseRFC3339(t);
        if (!parsed) return false;
        slot<tether::types::Time>(f, r) = *parsed;
        return true;
      }
      case Kind::Series:
        return series(slot<Series>(f, r));
      case Kind::Metrics:
        return object(kMetricsFields, slot<ActivityMetrics>(f, r));
      case Kind::OptInt: {
        // Reads into a local first, so the optional gains a value only once the number has been
        // accepted.
        int64_t v = 0;
        if (!integer(v)) return false;
        slot<OptInt>(f, r) = v;
        return true;
      }
      case Kind::OptFloat: {
        double v = 0;
        if (!number(v)) return false;
        slot<OptFloat>(f, r) = v;
        return true;
      }
      case Kind::OptDate: {
        std::string t;
        if (!text(t)) return false;
        auto parsed = tether::types::ParseRFC3339(t);
        if (!parsed) return false;
        slot<tether::types::Time>(f, r) = *parsed;
        return true;
      }
      case Kind::Names:
        return names(slot<Names>(f, r));
    }
    return false;
  }

  // Each element must be a text. A null among them, or a comma before the closing bracket, fails
  // in text and leaves the list to the generic reader.
  bool names(Names& out) {
    if (!eat('[')) return false;
    out.clear();
    ws();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      ws();
      std::string name;
      if (!text(name)) return false;
      out.push_back(std::move(name));
      ws();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // A key without escapes (the writer never escapes one).
  bool plainKey(std::string_view& key) {
    // p_ stands on the opening quote, which object has checked. The key becomes a view into the
    // input, with no copy made.
    const char* start = ++p_;
    while (p_ != end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    if (p_ == end_) return false;
    key = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(p_[i]);
      if (h < 0) return false;
      out = out << 4 | static_cast<uint32_t>(h);
    }
    p_ += 4;
    return true;
  }
  // Takes a code point that text has already cleared of lone surrogates. U+00E9 falls in the
  // two-byte range: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
  static void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Length of the valid UTF-8 sequence of a byte above 0x7F at p_, or 0.
  size_t utf8Len() const {
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    const size_t left = static_cast<size_t>(end_ - p_);
    // Tests the bound before the byte, so a sequence cut off by the end of the text counts as
    // invalid and is not read past.
    const auto cont = [&](size_t i) { return i < left && (u[i] & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only begin overlong forms. They and stray
    // continuation bytes fall through to the final 0.
    if (u[0] >= 0xC2 && u[0] <= 0xDF) return cont(1) ? 2 : 0;
    if (u[0] >= 0xE0 && u[0] <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (u[0] == 0xE0 && u[1] < 0xA0) return 0;   // overlong
      if (u[0] == 0xED && u[1] >= 0xA0) return 0;  // a surrogate
      return 3;
    }
    if (u[0] >= 0xF0 && u[0] <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (u[0] == 0xF0 && u[1] < 0x90) return 0;   // overlong
      if (u[0] == 0xF4 && u[1] >= 0x90) return 0;  // beyond U+10FFFF
      return 4;
    }
    return 0;
  }
  bool text(std::string& out) {
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    out.clear();
    for (;;) {
      // Plain bytes are gathered as one run and appended together; only an escape breaks the run.
      // A text without escapes is thus copied in one piece.
      const char* run = p_;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++p_;
          continue;
        }
        const size_t n = utf8Len();
        if (n == 0) return false;
        p_ += n;
      }
      out.append(run, static_cast<size_t>(p_ - run));
      // The text ended before its closing quote.
      if (p_ == end_) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ != '\\') return false;  // a control character
      if (++p_ == end_) return false;
      switch (*p_++) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp) || cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // The extent of one JSON number at p_: integral when it has neither fraction nor exponent.
  bool scanNumber(std::string_view& token, bool& integral) {
    // Holds the token to JSON's grammar before from_chars sees it, since from_chars alone would
    // also take forms such as "007" or "inf". After a leading 0 the integer part ends: "01" yields
    // the token "0", and the 1 left over makes the caller give up.
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      const char* digits = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == digits) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* digits = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == digits) return false;
    }
    token = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }
  bool integer(int64_t& out) {
    std::string_view t;
    bool integral = false;
    if (!scanNumber(t, integral) || !integral) return false;
    // A value outside int64_t, such as 9223372036854775808, comes back with an error code and so
    // returns false.
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && ptr == t.data() + t.size();
  }
  // As the generic reader makes a double: integers through their 64-bit value, anything else
  // correctly rounded; a value beyond a double's range is left to it.
  bool number(double& out) {
    std::string_view t;
    bool integral = false;
    if (!scanNumber(t, integral)) return false;
    const char* last = t.data() + t.size();
    // Signed is tried first, then unsigned for values from 2^63 up to 2^64 - 1. An integer beyond
    // both falls through to the double parse below. Going through the integer also makes "-0" a
    // plain 0.
    if (integral) {
      int64_t i = 0;
      if (auto [ptr, ec] = std::from_chars(t.data(), last, i); ec == std::errc() && ptr == last) {
        out = static_cast<double>(i);
        return true;
      }
      uint64_t u = 0;
      if (auto [ptr, ec] = std::from_chars(t.data(), last, u); ec == std::errc() && ptr == last) {
        out = static_cast<double>(u);
        return true;
      }
    }
    const auto [ptr, ec] = std::from_chars(t.data(), last, out);
    // Out of range covers both ends, so 1e400 and 1e-400 both go to the generic reader.
    return ec == std::errc() && ptr == last && std::isfinite(out);
  }
  bool series(Series& out) {
    if (p_ == end_ || *p_ != '[') return false;
    ++p_;
    ws();
    // The empty array is settled here, because the loops below treat what stands before the
    // bracket as an element, and a blank element fails. emplace makes the series present but
    // empty, unlike null.
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      out.emplace();
      return true;
    }
    // The element ends (commas, and the closing bracket) are found 16 bytes at a time, and
    // each element is then read from its own start to its end: reading one does not wait for
    // the one before. A comma or bracket inside anything but a number or null fails its
    // element. Values go to a buffer kept by the thread and are copied once at their exact
    // size: no guess at the length, no growth steps, no spare capacity left in the record.
    thread_local std::vector<double> scratch;
    // Clearing keeps the capacity, so later series on the same thread reuse the memory. Sharing
    // one buffer works because element never calls back into series.
    std::vector<double>& values = scratch;
    values.clear();
    const char* start = p_;
    const char* close = nullptr;
    const char* q = p_;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), bracket = _mm_set1_epi8(']');
    for (; close == nullptr && end_ - q >= 16; q += 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      auto hits = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(c, comma), _mm_cmpeq_epi8(c, bracket))));
      // Walks the hits from the lowest bit up, clearing one each round. For "61,62,63]" at the
      // start of a block the mask is 0x124, bits 2, 5 and 8, and the elements end there.
      for (; hits != 0; hits &= hits - 1) {
        const char* at = q + std::countr_zero(hits);
        if (!element(start, at, values)) return false;
        start = at + 1;
        if (*at == ']') {
          // Hits after the bracket belong to the rest of the document and must not be read as
          // elements.
          close = at;
          break;
        }
      }
    }
#endif
    // Takes the last bytes, fewer than 16, or the whole series without SSE2. start may lie before
    // q, when an element began in the previous block.
    for (; close == nullptr && q != end_; ++q) {
      if (*q != ',' && *q != ']') continue;
      if (!element(start, q, values)) return false;
      start = q + 1;
      if (*q == ']') close = q;
    }
    if (close == nullptr) return false;
    // element moves p_ about as it reads, so the cursor is set once more to just after the
    // bracket, where object goes on.
    p_ = close + 1;
    out.emplace(values.begin(), values.end());
    // A buffer grown beyond 2^20 doubles (8 MiB) is given back, so one huge series does not hold
    // its memory for the life of the thread.
    if (values.capacity() > (size_t{1} << 20)) std::vector<double>().swap(values);
    return true;
  }

  // One element of a series, exactly [from, to): blanks, a number or null, blanks.
  bool element(const char* from, const char* to, std::vector<double>& values) {
    // The number scan is bounded by end_, not by to, but it stops at to anyway, since neither a
    // comma nor a bracket can be part of a number.
    p_ = from;
    wideWs();
    double v = std::nan("");  // a null element is a gap (see settleGaps)
    if (p_ != end_ && *p_ == 'n') {
      if (!literalNull()) return false;
    } else if (!number(v)) {
      return false;
    }
    // Blanks may follow the value, as before a closing bracket on its own line. Anything else
    // fails: in "12 3" p_ stops at the 3, short of to.
    if (p_ != to) {
      ws();
      if (p_ != to) return false;
    }
    values.push_back(v);
    return true;
  }

  // The next byte to read. It never passes end_, and end_ itself must not be read.
  const char* p_;
  const char* end_;
};

}  // namespace

Result<std::string> MarshalActivity(const Activity& a, bool indent) {
  // All checks come before the first byte is written, so a failure gives an error and no partial
  // text.
  if (auto st = checkWritable(a); !st) return Fail(st.error());
  json::Writer w(indent);
  writeFields(w, kActivityFields, a);
  return w.Take();
}

Result<Activity> unmarshalActivityGeneric(std::string_view data) {
  auto v = json::ParseFirst(data);
  if (!v) return Fail(v.error());
  Activity a;
  if (auto st = readFields(*v, "Activity", kActivityFields, a); !st) return Fail(st.error());
  // Both roads end with this step, so a null in a series means the same whichever reader took the
  // file.
  settleGaps(a.Metrics);
  return a;
}

Result<Activity> UnmarshalActivity(std::string_view data) {
  Activity a;
  if (QuickReader(data).Read(a)) {
    settleGaps(a.Metrics);
    return a;
  }
  // Starts over from the first byte with a fresh record, so nothing the quick reader stored before
  // it gave up can reach the result.
  return unmarshalActivityGeneric(data);
}

}  // namespace pacedeck::models
