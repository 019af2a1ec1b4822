#pragma once
// A quick, exact reading of the JSON numbers of the stored form: w·10^q from at most 19 digits,
// turned into the nearest double by one exact operation (short figures) or by one 64x64-bit
// product with the leading bits of a power of five. Where that cannot settle the rounding (too
// close to a halfway point, or a result outside the normal doubles) it answers nothing, and the
// caller takes the slow, general road.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pacedeck::models::decimal {

// 5^q ≈ (hi·2^64 + lo)·2^shift, with hi's top bit set, rounded down. The low word is kept for
// checks of the table; the reading needs only the high one.
struct Pow5 {
  uint64_t hi;
  uint64_t lo;
  int32_t shift;
};
inline constexpr int kMinExp = -342;
inline constexpr int kMaxExp = 308;
extern const std::array<Pow5, kMaxExp - kMinExp + 1> kPow5;

__extension__ typedef unsigned __int128 u128;

// The double nearest to w·10^q (ties to even), signed; false when this road cannot tell.
inline bool Scale(uint64_t w, int q, bool negative, double& out) {
  if (w == 0) {
    out = negative ? -0.0 : 0.0;
    return true;
  }
  if (q < kMinExp || q > kMaxExp) return false;
  const Pow5& p = kPow5[q - kMinExp];
  const int lz = std::countl_zero(w);
  w <<= lz;
  // hi·2^64 is short of the power by less than 2^64, so w·hi is short of the true product by
  // less than w·2^64 < 2^128: the true product's top word is `top` or one more, and its lower
  // words lie above `low`.
  const u128 product = static_cast<u128>(w) * p.hi;
  const auto top = static_cast<uint64_t>(product >> 64);
  const auto low = static_cast<uint64_t>(product);
  // 53 bits are kept of `top`, whose bit 63 or 62 leads; both cases are worked out and one is
  // picked, as shifts by a variable count cost more than the two.
  const bool upper = (top >> 63) != 0;
  uint64_t m = upper ? top >> 11 : top >> 10;
  const uint64_t rest = upper ? top & 0x7FF : top & 0x3FF;
  const uint64_t half = upper ? 0x400 : 0x200;
  // One below half may carry to half; exactly half may be a tie: the rounding is not known.
  if (rest == half - 1 || (rest == half && low == 0)) return false;
  m += rest >= half ? 1 : 0;
  const uint64_t carry = m >> 53;  // rounded up to the next power of two
  m >>= carry;
  // The value is m·2^e2.
  const int e2 = (upper ? 11 : 10) + 128 + q + p.shift - lz + static_cast<int>(carry);
  const int biased = e2 + 52 + 1023;
  if (biased < 1 || biased > 2046) return false;
  const uint64_t bits = static_cast<uint64_t>(negative) << 63 |
                        static_cast<uint64_t>(biased) << 52 | (m & ((uint64_t{1} << 52) - 1));
  out = std::bit_cast<double>(bits);
  return true;
}

// w·10^q for w < 10^15 and |q| <= 22: both are exact doubles, so the one operation rounds
// correctly. Cheaper than Scale for the short figures the service sends.
inline double Exact(uint64_t w, int q, bool negative) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const auto d = static_cast<double>(w);
  const double v = q < 0 ? d / kPow10[-q] : d * kPow10[q];
  return negative ? -v : v;
}

namespace detail {
inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Eight ASCII digits at p, read as one word (little-endian machines only).
inline bool eightDigits(const char* p, uint64_t& value) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if ((((v + 0x4646464646464646) | (v - 0x3030303030303030)) & 0x8080808080808080) != 0)
    return false;
  v -= 0x3030303030303030;
  v = v * 10 + (v >> 8);
  v = ((v & 0x000000FF000000FF) * (100 + (1000000ull << 32)) +
       ((v >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32))) >>
      32;
  value = v;
  return true;
}

// Appends the digits at p to w; returns how many there were.
inline int digits(const char*& p, const char* end, uint64_t& w) {
  const char* start = p;
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t eight = 0;
    while (end - p >= 8 && eightDigits(p, eight)) {
      w = w * 100000000 + eight;
      p += 8;
    }
  }
  while (p != end && isDigit(*p)) {
    w = w * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  return static_cast<int>(p - start);
}

// The value of the n <= 8 digits at p, eight bytes readable there.
inline uint64_t chunk(const char* p, int n) {
  if (n == 0) return 0;
  uint64_t v;
  std::memcpy(&v, p, 8);
  // A borrow from the bytes past the digits runs only upwards, and the shift drops them.
  v = (v - 0x3030303030303030) << (8 * (8 - n));
  v = v * 10 + (v >> 8);
  return ((v & 0x000000FF000000FF) * (100 + (1000000ull << 32)) +
          ((v >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32))) >>
         32;
}
// The value of the n <= 19 digits at p, n + 8 bytes readable there.
inline uint64_t run(const char* p, int n) {
  if (n <= 8) return chunk(p, n);
  if (n <= 16) return chunk(p, n - 8) * 100000000 + chunk(p + n - 8, 8);
  return (chunk(p, n - 16) * 100000000 + chunk(p + n - 16, 8)) * 100000000 + chunk(p + n - 8, 8);
}

inline constexpr uint64_t kPow10[] = {1,
                                      10,
                                      100,
                                      1000,
                                      10000,
                                      100000,
                                      1000000,
                                      10000000,
                                      100000000,
                                      1000000000,
                                      10000000000,
                                      100000000000,
                                      1000000000000,
                                      10000000000000,
                                      100000000000000,
                                      1000000000000000,
                                      10000000000000000,
                                      100000000000000000,
                                      1000000000000000000,
                                      10000000000000000000u};

#if defined(__SSE2__)
inline constexpr ptrdiff_t kWide = 40;  // bytes the wide road may look at

// Bit i set when p[i] is a digit, for i < 32.
inline uint32_t digitMask(const char* p) {
  const auto one = [](__m128i x) {
    const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t)));
  };
  return one(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) |
         one(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))) << 16;
}

// The common forms, digits[.digits], with kWide bytes readable at p: where the digit runs end is
// found for all of them at once, so no loop runs digit by digit. Anything else is left to the
// narrow road.
inline const char* readWide(const char* p, bool negative, double& out) {
  const uint32_t other = ~digitMask(p);
  const int whole = std::countr_zero(other);
  if (whole == 0 || whole > 19 || (p[0] == '0' && whole > 1)) return nullptr;
  int fraction = 0;
  const char* next = p + whole;
  if (*next == '.') {
    const uint32_t after = other >> (whole + 1);
    fraction = std::countr_zero(after);
    if (fraction == 0 || after == 0) return nullptr;
    next += 1 + fraction;
  }
  if (*next == 'e' || *next == 'E' || whole + fraction > 19) return nullptr;
  const uint64_t w = run(p, whole) * kPow10[fraction] + run(p + whole + 1, fraction);
  if (fraction == 0) {
    const double v = static_cast<double>(w);  // rounded to nearest, as the 64-bit value is
    out = negative && w != 0 ? -v : v;
    return next;
  }
  if (whole + fraction <= 15) {
    out = Exact(w, -fraction, negative);
    return next;
  }
  return Scale(w, -fraction, negative, out) ? next : nullptr;
}
#endif
// Any form, byte by byte; p is past the sign.
const char* readNarrow(const char* p, const char* end, bool negative, double& out);
}  // namespace detail

// Reads the JSON number at p into the double the generic JSON reader makes of it: integers
// through their 64-bit value (so -0 is 0), anything else correctly rounded. Returns the end of
// the number, or nullptr when it is not a JSON number or this road cannot tell; the caller
// then judges the text itself.
inline const char* ReadNumber(const char* p, const char* end, double& out) {
  bool negative = false;
  if (p != end && *p == '-') {
    negative = true;
    ++p;
  }
  if (p == end) return nullptr;
#if defined(__SSE2__)
  if (end - p >= detail::kWide) {
    if (const char* next = detail::readWide(p, negative, out)) return next;
  }
#endif
  return detail::readNarrow(p, end, negative, out);
}

}  // namespace pacedeck::models::decimal
