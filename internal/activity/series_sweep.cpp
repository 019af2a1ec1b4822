#include "internal/activity/series_sweep.h"

#include <bit>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pacedeck::models::series_sweep {

namespace {

// Each byte's neighbour before it: the mask one byte on, the last bit of the block before first.
uint64_t sh(uint64_t m, uint64_t before) { return m << 1 | before >> 63; }

// a + b + carry, and the carry out: a run of ones in `a` started by a bit of `b` clears and
// sets the bit just past it, across blocks through the carry.
uint64_t add(uint64_t a, uint64_t b, uint64_t& carry) {
  uint64_t sum = 0;
  const bool c1 = __builtin_add_overflow(a, b, &sum);
  const bool c2 = __builtin_add_overflow(sum, carry, &sum);
  carry = (c1 || c2) ? 1 : 0;
  return sum;
}

template <typename Classify>
inline __attribute__((always_inline)) const char* sweep(const char* p, const char* end,
                                                        Classify classify) {
  const char* resume = p;
  // The masks of the block before; the start counts as just after a comma.
  uint64_t bD = 0, bX = 0, bWC = uint64_t{1} << 63, bLeadZero = 0;
  uint64_t cFraction = 0;
  for (const char* q = p; end - q >= 64; q += 64) {
    const Classes k = classify(q);
    const uint64_t D = k.digit, M = k.minus, X = k.point, C = k.comma, W = k.blank;
    const uint64_t T = D | M | X;  // the bytes of numbers
    const uint64_t sD = sh(D, bD), sX = sh(X, bX), sWC = sh(W | C, bWC);
    const uint64_t leadZero = k.zero & ~(sD | sX);
    uint64_t bad = k.other;
    // Only a digit comes after a minus or a point: anything else is caught by these.
    bad |= (X | C) & ~sD;                       // a point or a comma only after a digit
    bad |= (W | M) & ~sWC;                      // blanks, or a minus, only after a comma or blanks
    bad |= sh(leadZero, bLeadZero) & D;         // no digit after a leading zero
    bad |= add(D, sX & D, cFraction) & ~D & X;  // one point a number
    // A number filling a whole block may be too long to be surely a finite double.
    if (bad != 0 || T == ~uint64_t{0}) break;
    if (C != 0) resume = q + (64 - std::countl_zero(C));
    bD = D, bX = X, bWC = W | C, bLeadZero = leadZero;
  }
  return resume;
}

#if defined(__x86_64__)
// Lambdas would not carry the target, so each class is spelled out.
__attribute__((target("avx512bw"))) Classes classifyAvx512(const char* q) {
  const __m512i c = _mm512_loadu_si512(q);
  Classes k;
  k.digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(c, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
  k.zero = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('0'));
  k.minus = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('-'));
  k.point = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('.'));
  k.comma = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8(','));
  k.blank = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8(' ')) |
            _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('\n'));
  k.other = ~(k.digit | k.minus | k.point | k.comma | k.blank);
  return k;
}

__attribute__((target("avx512bw"))) const char* sweepAvx512(const char* p, const char* end) {
  return sweep(p, end, classifyAvx512);
}
#endif

}  // namespace

Classes ClassifyPortable(const char* q) {
  Classes k;
#if defined(__SSE2__)
  for (int i = 0; i < 4; ++i) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * i));
    const auto is = [&](char x) { return _mm_cmpeq_epi8(c, _mm_set1_epi8(x)); };
    const auto bits = [&](__m128i v) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(v))) << (16 * i);
    };
    const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i blank = _mm_or_si128(is(' '), is('\n'));
    k.digit |= bits(digit);
    k.zero |= bits(is('0'));
    k.minus |= bits(is('-'));
    k.point |= bits(is('.'));
    k.comma |= bits(is(','));
    k.blank |= bits(blank);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const char c = q[i];
    const uint64_t bit = uint64_t{1} << i;
    if (c >= '0' && c <= '9') k.digit |= bit;
    if (c == '0') k.zero |= bit;
    if (c == '-') k.minus |= bit;
    if (c == '.') k.point |= bit;
    if (c == ',') k.comma |= bit;
    if (c == ' ' || c == '\n') k.blank |= bit;
  }
#endif
  k.other = ~(k.digit | k.minus | k.point | k.comma | k.blank);
  return k;
}

bool HaveWide() {
#if defined(__x86_64__)
  static const bool have = __builtin_cpu_supports("avx512bw");
  return have;
#else
  return false;
#endif
}

Classes ClassifyWide(const char* q) {
#if defined(__x86_64__)
  if (HaveWide()) return classifyAvx512(q);
#endif
  return ClassifyPortable(q);
}

const char* SweepPortable(const char* p, const char* end) {
  return sweep(p, end, ClassifyPortable);
}

const char* Sweep(const char* p, const char* end) {
#if defined(__x86_64__)
  if (HaveWide()) return sweepAvx512(p, end);
#endif
  return SweepPortable(p, end);
}

}  // namespace pacedeck::models::series_sweep
