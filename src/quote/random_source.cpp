#include "quote/random_source.h"

namespace insertquote {

std::uint64_t RandomSource::Next() {
  state_ += 0x9E3779B97F4A7C15u;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

std::uint64_t RandomSource::Below(std::uint64_t range) {
  // Values below `threshold` would make the low residues more likely than
  // the high ones; they are drawn again.
  const std::uint64_t threshold = (0 - range) % range;
  std::uint64_t value;
  do {
    value = Next();
  } while (value < threshold);
  return value % range;
}

}  // namespace insertquote
