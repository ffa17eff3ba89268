/*
 * Finishes Below's rejection loop, drawing again until the low half clears the bias bound.
 */
#include "quote/random_source.h"

namespace insertquote {

std::uint64_t RandomSource::BelowSlow(std::uint64_t range, Product product) {
  // This is 2^64 mod range, computed by unsigned wraparound; range 3 gives 1.
  const std::uint64_t threshold = (0 - range) % range;
  while (product.low < threshold) product = Multiply(Next(), range);
  return product.high;
}

}  // namespace insertquote
