#include "internal/activity/decimal.h"

#include <array>

namespace pacedeck::models::decimal {
namespace {

// Just enough of an unsigned big number to make the table at compile time.
struct Big {
  static constexpr int kLimbs = 34;  // 2^1024 and 5^308 fit
  std::array<uint32_t, kLimbs> limb{};

  constexpr int bits() const {
    for (int i = kLimbs - 1; i >= 0; --i) {
      if (limb[i] != 0) return i * 32 + (32 - std::countl_zero(limb[i]));
    }
    return 0;
  }
  constexpr bool bit(int i) const { return i >= 0 && (limb[i / 32] >> (i % 32) & 1) != 0; }
  constexpr void times5() {
    uint64_t carry = 0;
    for (auto& l : limb) {
      const uint64_t v = uint64_t{l} * 5 + carry;
      l = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
  }
  constexpr void over5() {  // rounded down
    uint64_t rest = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
      const uint64_t v = rest << 32 | limb[i];
      limb[i] = static_cast<uint32_t>(v / 5);
      rest = v % 5;
    }
  }
  // The 128 leading bits, rounded down, and the power of two they are to be scaled by.
  constexpr Pow5 top(int scale) const {
    const int n = bits();
    const int shift = n - 128;
    uint64_t hi = 0, lo = 0;
    for (int i = 0; i < 64; ++i) {
      hi = hi << 1 | (bit(shift + 127 - i) ? 1 : 0);
      lo = lo << 1 | (bit(shift + 63 - i) ? 1 : 0);
    }
    return {hi, lo, shift + scale};
  }
};

constexpr std::array<Pow5, kMaxExp - kMinExp + 1> makeTable() {
  std::array<Pow5, kMaxExp - kMinExp + 1> table{};
  Big power;  // 5^q
  power.limb[0] = 1;
  for (int q = 0; q <= kMaxExp; ++q) {
    table[q - kMinExp] = power.top(0);
    power.times5();
  }
  // 5^-q as 2^1024 / 5^q, rounded down once at each step: floor(floor(a/b)/c) = floor(a/bc).
  Big inverse;
  inverse.limb[32] = 1;
  for (int q = 1; q <= -kMinExp; ++q) {
    inverse.over5();
    table[-q - kMinExp] = inverse.top(-1024);
  }
  return table;
}

constexpr auto kTable = makeTable();

// Spot checks of the construction: exact powers, and 5^-1 = 0.2 = 0xCCCC...·2^-130.
static_assert(kTable[0 - kMinExp].hi == uint64_t{1} << 63 && kTable[0 - kMinExp].lo == 0 &&
              kTable[0 - kMinExp].shift == -127);
static_assert(kTable[1 - kMinExp].hi == uint64_t{5} << 61 && kTable[1 - kMinExp].shift == -125);
static_assert(kTable[-1 - kMinExp].hi == 0xCCCCCCCCCCCCCCCC &&
              kTable[-1 - kMinExp].lo == 0xCCCCCCCCCCCCCCCC && kTable[-1 - kMinExp].shift == -130);

}  // namespace

namespace detail {
const char* readNarrow(const char* p, const char* end, bool negative, double& out) {
  uint64_t w = 0;
  int count = 0;
  if (*p == '0') {
    ++p;  // a leading zero adds nothing, and a digit after it ends the number
  } else if (detail::isDigit(*p)) {
    count = detail::digits(p, end, w);
  } else {
    return nullptr;
  }
  bool integral = true;
  int q = 0;
  if (p != end && *p == '.') {
    integral = false;
    ++p;
    const int fraction = detail::digits(p, end, w);
    if (fraction == 0) return nullptr;
    count += fraction;
    q = -fraction;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    integral = false;
    ++p;
    bool down = false;
    if (p != end && (*p == '+' || *p == '-')) down = *p++ == '-';
    const char* start = p;
    int e = 0;
    for (; p != end && detail::isDigit(*p); ++p) {
      if (e < 100000) e = e * 10 + (*p - '0');
    }
    if (p == start) return nullptr;
    q += down ? -e : e;
  }
  if (count > 19) return nullptr;  // w has wrapped
  if (integral) {
    const double v = static_cast<double>(w);  // rounded to nearest, as the 64-bit value is
    out = negative && w != 0 ? -v : v;
    return p;
  }
  if (count <= 15 && q >= -22 && q <= 22) {
    out = Exact(w, q, negative);
    return p;
  }
  return Scale(w, q, negative, out) ? p : nullptr;
}
}  // namespace detail

constinit const std::array<Pow5, kMaxExp - kMinExp + 1> kPow5 = kTable;

}  // namespace pacedeck::models::decimal
