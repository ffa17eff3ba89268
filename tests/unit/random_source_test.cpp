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

}  // namespace
}  // namespace insertquote
