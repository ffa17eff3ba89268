#pragma once

#include <cstdint>

namespace insertquote {

// A small generator (SplitMix64) written out here so that the same seed
// draws the same numbers with every compiler, library and platform.
class RandomSource {
 public:
  explicit RandomSource(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

  // A number in 0 .. range - 1, each equally likely (no modulo bias);
  // `range` must be at least 1. Inline: the quotes pass draws once per line.
  std::uint64_t Below(std::uint64_t range) {
    // Lemire's method: the high half of value * range is the result. The
    // few values whose low half falls below 2^64 mod range would favour some
    // results; they are drawn again. The division that finds that bound is
    // needed only when the low half is small, which is rare.
    Product product = Multiply(Next(), range);
    if (product.low < range) return BelowSlow(range, product);
    return product.high;
  }

 private:
  struct Product {
    std::uint64_t high;
    std::uint64_t low;
  };
  static Product Multiply(std::uint64_t a, std::uint64_t b);
  std::uint64_t BelowSlow(std::uint64_t range, Product product);

  std::uint64_t state_;
};

#if defined(__SIZEOF_INT128__)
// One multiply instruction where the compiler has 128-bit integers.
inline RandomSource::Product RandomSource::Multiply(std::uint64_t a, std::uint64_t b) {
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(a) * b;
  return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
}
#else
// The full 128-bit product from 32-bit halves, for 32-bit targets: the
// same numbers as the wide multiply.
inline RandomSource::Product RandomSource::Multiply(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32;
  const std::uint64_t b_low = b & 0xFFFFFFFFu, b_high = b >> 32;
  const std::uint64_t low_low = a_low * b_low;
  const std::uint64_t high_low = a_high * b_low;
  const std::uint64_t low_high = a_low * b_high;
  const std::uint64_t middle = (low_low >> 32) + (high_low & 0xFFFFFFFFu) + low_high;
  return {a_high * b_high + (high_low >> 32) + (middle >> 32),
          (middle << 32) | (low_low & 0xFFFFFFFFu)};
}
#endif

}  // namespace insertquote
