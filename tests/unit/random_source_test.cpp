#include "quote/random_source.h"

#include <gtest/gtest.h>

#include <vector>

namespace insertquote {
namespace {

// SplitMix64's published first outputs for seed 0 and seed 1234567: the
// generator must be this one, bit for bit, on every platform.
TEST(RandomSource, MatchesTheReferenceSequence) {
  RandomSource zero(0);
  EXPECT_EQ(zero.Next(), 0xE220A8397B1DCDAFu);
  EXPECT_EQ(zero.Next(), 0x6E789E6AA1B965F4u);
  RandomSource other(1234567);
  EXPECT_EQ(other.Next(), 6457827717110365317u);
  EXPECT_EQ(other.Next(), 3203168211198807973u);
}

TEST(RandomSource, BelowStaysInRange) {
  RandomSource random(99);
  for (std::uint64_t range : {1u, 2u, 3u, 7u, 1000u}) {
    for (int i = 0; i < 1000; ++i) EXPECT_LT(random.Below(range), range);
  }
  EXPECT_LT(random.Below(UINT64_MAX), UINT64_MAX);
}

TEST(RandomSource, BelowIsEvenlySpread) {
  RandomSource random(2026);
  std::vector<int> counts(3);
  for (int i = 0; i < 30000; ++i) ++counts[static_cast<std::size_t>(random.Below(3))];
  for (int count : counts) {
    EXPECT_GT(count, 9500);
    EXPECT_LT(count, 10500);
  }
}

// A range just above half of 2^64 is where a plain modulo is most biased:
// the lower half of the results would be twice as likely.
TEST(RandomSource, BelowHasNoModuloBias) {
  RandomSource random(5);
  const std::uint64_t range = (std::uint64_t{1} << 63) + (std::uint64_t{1} << 62);
  int low = 0;
  for (int i = 0; i < 20000; ++i) low += random.Below(range) < range / 2;
  EXPECT_GT(low, 9500);
  EXPECT_LT(low, 10500);
}

TEST(RandomSource, SameSeedSameDraws) {
  RandomSource a(86399999), b(86399999), c(86399998);
  bool all_same_as_c = true;
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t value = a.Below(1000);
    EXPECT_EQ(value, b.Below(1000));
    all_same_as_c = all_same_as_c && value == c.Below(1000);
  }
  EXPECT_FALSE(all_same_as_c);
}

// The full 128-bit product of a and b as (high, low) halves, by schoolbook
// multiplication in 16-bit digits: slow, plainly right, and the same on
// every compiler (32-bit ones have no 128-bit integers).
struct Wide {
  std::uint64_t high;
  std::uint64_t low;
};
Wide WideProduct(std::uint64_t a, std::uint64_t b) {
  std::uint64_t digits[8] = {};
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned j = 0; j < 4; ++j) {
      digits[i + j] += ((a >> (16 * i)) & 0xFFFF) * ((b >> (16 * j)) & 0xFFFF);
    }
  }
  std::uint64_t carry = 0;
  for (std::uint64_t& digit : digits) {
    digit += carry;
    carry = digit >> 16;
    digit &= 0xFFFF;
  }
  Wide product = {0, 0};
  for (unsigned k = 0; k < 4; ++k) {
    product.low |= digits[k] << (16 * k);
    product.high |= digits[k + 4] << (16 * k);
  }
  return product;
}

TEST(RandomSource, WideReferenceMultipliesExactly) {
  EXPECT_EQ(WideProduct(0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu).high, 0xFFFFFFFFFFFFFFFEu);
  EXPECT_EQ(WideProduct(0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu).low, 1u);
  EXPECT_EQ(WideProduct(std::uint64_t{1} << 32, std::uint64_t{1} << 32).high, 1u);
  EXPECT_EQ(WideProduct(std::uint64_t{1} << 32, std::uint64_t{1} << 32).low, 0u);
  EXPECT_EQ(WideProduct(0x123456789ABCDEF0u, 3).low, 0x369D0369D0369CD0u);
  EXPECT_EQ(WideProduct(0x123456789ABCDEF0u, 3).high, 0u);
}

// The bounded draw by definition: the high half of value * range, drawing
// again while the low half is below 2^64 mod range.
std::uint64_t ReferenceBelow(RandomSource& source, std::uint64_t range) {
  const std::uint64_t threshold = (0 - range) % range;
  while (true) {
    const Wide product = WideProduct(source.Next(), range);
    if (product.low >= threshold) return product.high;
  }
}

// Large ranges are where the multiply carries between its halves and where
// a draw is rejected often (just above 2^63, about half of all values).
TEST(RandomSource, BelowMatchesTheWideReferenceUpToTheLargestRange) {
  const std::uint64_t ranges[] = {1,
                                  2,
                                  3,
                                  10,
                                  0xFFFFFFFFu,
                                  0x100000000u,
                                  0x100000001u,
                                  0xFFFFFFFFFFFFu,
                                  (std::uint64_t{1} << 63) - 1,
                                  std::uint64_t{1} << 63,
                                  (std::uint64_t{1} << 63) + 1,
                                  0xC000000000000000u,
                                  0x9E3779B97F4A7C15u,
                                  0xFFFFFFFFFFFFFFFEu,
                                  0xFFFFFFFFFFFFFFFFu};
  for (std::uint64_t range : ranges) {
    for (std::uint64_t seed : {0u, 1u, 86399999u}) {
      RandomSource tested(seed), reference(seed);
      for (int draw = 0; draw < 2000; ++draw) {
        ASSERT_EQ(tested.Below(range), ReferenceBelow(reference, range))
            << "range " << range << ", seed " << seed << ", draw " << draw;
      }
    }
  }
}

}  // namespace
}  // namespace insertquote
