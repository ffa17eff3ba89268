#pragma once

#include <cstdint>

namespace insertquote {

// A small generator (SplitMix64) written out here so that the same seed
// draws the same numbers with every compiler, library and platform.
class RandomSource {
 public:
  explicit RandomSource(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next();

  // A number in 0 .. range - 1, each equally likely (no modulo bias);
  // `range` must be at least 1.
  std::uint64_t Below(std::uint64_t range);

 private:
  std::uint64_t state_;
};

}  // namespace insertquote
