#include "internal/activity/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace pacedeck::models::decimal {
namespace {

struct Read {
  double value;
  size_t length;
};

// Reads `text` from a buffer that ends right after it (the narrow road, an overread shows under
// AddressSanitizer) or that has room behind it (the wide road).
std::optional<Read> read(const std::string& text, bool room) {
  const size_t size = text.size() + (room ? 64 : 0);
  const std::unique_ptr<char[]> buf(new char[size]);
  std::memset(buf.get(), ' ', size);
  std::memcpy(buf.get(), text.data(), text.size());
  double v = 0;
  const char* next = ReadNumber(buf.get(), buf.get() + size, v);
  if (next == nullptr) return std::nullopt;
  return Read{v, static_cast<size_t>(next - buf.get())};
}

// What the generic JSON reader makes of a valid number: integers through their 64-bit value,
// the rest correctly rounded.
double reference(const std::string& t) {
  if (t.find_first_of(".eE") == std::string::npos) {
    int64_t i = 0;
    if (auto r = std::from_chars(t.data(), t.data() + t.size(), i);
        r.ec == std::errc() && r.ptr == t.data() + t.size()) {
      return static_cast<double>(i);
    }
    uint64_t u = 0;
    if (auto r = std::from_chars(t.data(), t.data() + t.size(), u);
        r.ec == std::errc() && r.ptr == t.data() + t.size()) {
      return static_cast<double>(u);
    }
  }
  return std::strtod(t.c_str(), nullptr);
}

// Same double, the sign of a zero included.
void expectSame(double got, double want, const std::string& text) {
  EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
      << text << ": " << got << " want " << want;
}

TEST(Decimal, EachFormReadsAsTheGenericReaderReadsIt) {
  constexpr size_t kAll = std::string::npos;
  struct Case {
    const char* text;
    size_t length;  // the number's extent; kAll for the whole text, 0 when it is refused
    bool quick;     // must be settled here, not left to the slow road
  };
  const Case cases[] = {
      // As the writer puts figures and series.
      {"0", kAll, true},
      {"120", kAll, true},
      {"660.2", kAll, true},
      {"130.1166664506174", kAll, true},
      {"129.23333160494212", kAll, true},
      {"0.30000000000000004", kAll, true},
      {"-3.58839874216951", kAll, true},
      {"12013303920", kAll, true},
      {"9999999999999999999", kAll, true},
      {"0.000123456789012345678", kAll, false},  // 22 digits: left to the slow road
      // Zeros: an integer -0 is the integer 0, a decimal one keeps its sign.
      {"-0", kAll, true},
      {"-0.0", kAll, true},
      {"0.0", kAll, true},
      {"0e10", kAll, true},
      {"-0e-5", kAll, true},
      // Exponents.
      {"1E2", kAll, true},
      {"2.5e-3", kAll, true},
      {"-7.25E+2", kAll, true},
      {"1e23", kAll, false},  // exactly halfway between two doubles
      {"123456789012345678e-5", kAll, true},
      // Halfway points and the ends of the double range.
      {"9007199254740993", kAll, true},
      {"9007199254740993.0", kAll, false},
      {"9007199254740995", kAll, true},
      {"2.2250738585072014e-308", kAll, true},
      {"1.7976931348623157e308", kAll, true},
      {"1.7976931348623158e308", kAll, false},
      {"2.2250738585072011e-308", kAll, false},
      {"4.9e-324", kAll, false},
      {"18446744073709551615", kAll, false},
      {"-9223372036854775809", kAll, false},
      {"123456789012345678901234567890", kAll, false},
      {"1234567890123456789012345678901.5", kAll, false},
      // Where the number ends.
      {"01", 1, true},
      {"1.5.3", 3, true},
      {"12,", 2, true},
      {"7]", 1, true},
      {"3e5x", 3, true},
      {"-4}", 2, true},
      // Not numbers at all.
      {"", 0, false},
      {"-", 0, false},
      {"+1", 0, false},
      {".5", 0, false},
      {"1.", 0, false},
      {"1.e5", 0, false},
      {"1e", 0, false},
      {"1e+", 0, false},
      {"-x", 0, false},
      {"e5", 0, false},
      {"null", 0, false},
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    const size_t length = c.length == kAll ? text.size() : c.length;
    for (bool room : {false, true}) {
      SCOPED_TRACE(text + (room ? " (room behind)" : " (at the end)"));
      const auto got = read(text, room);
      if (length == 0) {
        EXPECT_FALSE(got);
        continue;
      }
      if (c.quick) {
        EXPECT_TRUE(got);
      }
      if (!got) continue;
      EXPECT_EQ(got->length, length);
      expectSame(got->value, reference(text.substr(0, length)), text);
    }
  }
  // Refusing what lies outside the normal doubles is this road's part, not an option.
  for (const char* t : {"1e400", "-1e400", "1.7976931348623159e308", "1e-400", "4.9e-324"}) {
    double v = 0;
    const std::string text = t;
    if (ReadNumber(text.data(), text.data() + text.size(), v)) {
      expectSame(v, reference(text), text);
    }
  }
}

// Shortest texts and 17-digit texts of arbitrary doubles, and decimals of every length with
// exponents: whenever the quick road answers, it answers what the full conversion does.
TEST(Decimal, AgreesWithTheFullConversionOnGeneratedTexts) {
  uint64_t x = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    char buf[64];
    switch (i % 3) {
      case 0:
      case 1: {
        double d = std::bit_cast<double>(next());
        if (!std::isfinite(d)) continue;
        if (i % 6 < 3) {  // magnitudes near 1 as well, where the figures live
          int exponent = 0;
          d = std::ldexp(std::frexp(d, &exponent), static_cast<int>(next() % 80) - 40);
        }
        const auto r =
            i % 3 == 0 ? std::to_chars(buf, buf + sizeof buf, d)
                       : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
        text.assign(buf, r.ptr);
        if (i % 3 == 0) {
          const auto got = read(text, i % 2 == 0);
          if (got) {
            EXPECT_EQ(got->value, d) << text;  // the shortest text reads back
          }
        }
        break;
      }
      default: {
        const int digits = 1 + static_cast<int>(next() % 21);
        text = std::to_string(1 + next() % 9);
        while (static_cast<int>(text.size()) < digits) text += static_cast<char>('0' + next() % 10);
        const size_t point = next() % (text.size() + 1);
        if (point > 0 && point < text.size()) text.insert(point, ".");
        if (next() % 3 == 0) text += "e" + std::to_string(static_cast<int>(next() % 80) - 40);
        if (next() % 2 == 0) text.insert(0, "-");
      }
    }
    for (bool room : {false, true}) {
      const auto got = read(text, room);
      if (!got) continue;
      ASSERT_EQ(got->length, text.size()) << text;
      expectSame(got->value, reference(text), text);
    }
  }
}

// The table the products use, against powers worked out independently here for the range a
// double can reach: 10^q for small q, rebuilt from hi, lo and shift.
TEST(Decimal, PowersOfFiveAreTheLeading128Bits) {
  for (int q = 0; q <= 27; ++q) {  // 5^27 < 2^64: exact in hi alone
    uint64_t five = 1;
    for (int i = 0; i < q; ++i) five *= 5;
    const Pow5& p = kPow5[q - kMinExp];
    const int bits = 64 - std::countl_zero(five);
    EXPECT_EQ(p.hi, five << (64 - bits)) << q;
    EXPECT_EQ(p.lo, 0u) << q;
    EXPECT_EQ(p.shift, bits - 128) << q;
  }
  for (int q = kMinExp; q <= kMaxExp; ++q) {
    const Pow5& p = kPow5[q - kMinExp];
    ASSERT_NE(p.hi >> 63, 0u) << q;
    // hi·2^(shift+64) is within a part in 2^63 of 5^q.
    const long double approx = std::ldexp(static_cast<long double>(p.hi), p.shift + 64);
    const long double want = std::pow(5.0L, q);
    EXPECT_NEAR(static_cast<double>(approx / want), 1.0, 1e-15) << q;
  }
}

}  // namespace
}  // namespace pacedeck::models::decimal
