#include "quote/random_source.h"

namespace insertquote {

namespace {

struct Product {
  std::uint64_t high;
  std::uint64_t low;
};

// The full 128-bit product, from 32-bit halves so that 32-bit targets get
// the same numbers as 64-bit ones.
Product Multiply(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32;
  const std::uint64_t b_low = b & 0xFFFFFFFFu, b_high = b >> 32;
  const std::uint64_t low_low = a_low * b_low;
  const std::uint64_t high_low = a_high * b_low;
  const std::uint64_t low_high = a_low * b_high;
  const std::uint64_t middle = (low_low >> 32) + (high_low & 0xFFFFFFFFu) + low_high;
  return {a_high * b_high + (high_low >> 32) + (middle >> 32),
          (middle << 32) | (low_low & 0xFFFFFFFFu)};
}

}  // namespace

std::uint64_t RandomSource::Next() {
  state_ += 0x9E3779B97F4A7C15u;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

std::uint64_t RandomSource::Below(std::uint64_t range) {
  // Lemire's method: the high half of value * range is the result. The few
  // values whose low half falls below 2^64 mod range would favour some
  // results; they are drawn again. The division that finds that bound is
  // needed only when the low half is small, which is rare.
  Product product = Multiply(Next(), range);
  if (product.low < range) {
    const std::uint64_t threshold = (0 - range) % range;
    while (product.low < threshold) product = Multiply(Next(), range);
  }
  return product.high;
}

}  // namespace insertquote
