// SplitMix64 (Steele, Lea and Flood 2014): small, fast and the same
// everywhere, for generated test data.
#ifndef TALVO_TESTS_SUPPORT_SPLIT_MIX_H
#define TALVO_TESTS_SUPPORT_SPLIT_MIX_H

#include <cstdint>

namespace talvo_test {

struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [0, 1).
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  // In 0 .. n - 1, n > 0.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

}  // namespace talvo_test

#endif
