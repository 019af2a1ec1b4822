#pragma once
// A quick judgement of a series in the writer's layout, 64 bytes at a time, without reading its
// numbers: the bytes are sorted into classes, one bit a byte, and each rule of the grammar of
// the series becomes a test on those masks.

#include <cstdint>

namespace pacedeck::models::series_sweep {

// Where each class of byte lies in 64 bytes: bit i for byte i.
struct Classes {
  uint64_t digit = 0;
  uint64_t zero = 0;
  uint64_t minus = 0;
  uint64_t point = 0;
  uint64_t comma = 0;
  uint64_t blank = 0;  // space or newline: the writer's blanks
  uint64_t other = 0;  // anything else, the closing bracket too
};

Classes ClassifyPortable(const char* q);
// With AVX-512BW, where the processor has it; the portable classes elsewhere.
Classes ClassifyWide(const char* q);
bool HaveWide();

// From `p`, the start of a series' first element, up to `end`: how far the elements are
// certainly well formed, as the start of the first element not yet judged. Judged means each
// element up to there is blanks and a number of digits, a minus and a point, exactly as the JSON
// grammar has it, with a comma after it. It stops at the first byte of any other kind (the
// closing bracket, an exponent, a null, a tab), at a rule broken, or when fewer than 64 bytes
// remain; the caller judges the rest one element at a time.
const char* Sweep(const char* p, const char* end);
const char* SweepPortable(const char* p, const char* end);

}  // namespace pacedeck::models::series_sweep
