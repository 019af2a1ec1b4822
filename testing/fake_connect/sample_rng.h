#pragma once
// The random figures of the sample data: splitmix64, small, fast and the same everywhere, so
// a day's samples are the same in every run and on every machine.

#include <cmath>
#include <cstdint>

namespace fake_connect::samples {

struct Rng {
  uint64_t s;
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double Uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(Next() >> 11) / 9007199254740992.0;
  }
  int Int(int lo, int hi) {
    return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
};

inline uint64_t Seed(int64_t day, uint64_t salt) {
  return static_cast<uint64_t>(day) * 1000003ULL ^ salt;
}

inline double Round(double v, int digits) {
  const double f = std::pow(10.0, digits);
  return std::round(v * f) / f;
}

}  // namespace fake_connect::samples
