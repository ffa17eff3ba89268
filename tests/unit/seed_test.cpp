/*
 * Checks SeedMilliseconds, which reads a SOURCE_DATE_EPOCH text as decimal seconds and returns the
 * millisecond of its day (seconds modulo 86400, times 1000). When the text is absent, empty, has
 * any character besides digits, or overflows 64 bits, it returns the clock reading it was given.
 * Each table case names its input and the seed it must give, and a second test checks clock
 * readings pass through.
 */
#include "driver/seed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace insertquote {
namespace {

// A clock reading no SOURCE_DATE_EPOCH case gives, so a fallback shows.
constexpr std::uint32_t kClock = 12345678;

struct SeedCase {
  const char* name;
  std::optional<std::string_view> source_date_epoch;
  std::uint32_t seed;
};

// Worked example: 1700000000 seconds leave 80000 after whole days of 86400, giving 80000000; the
// largest 64-bit value leaves 25215, giving 25215000, and one more overflows and falls back to
// kClock.
const SeedCase kSeeds[] = {
    {"UnsetUsesTheClock", std::nullopt, kClock},
    {"EpochIsMidnight", "0", 0},
    {"LastSecondOfTheDay", "86399", 86399000},
    {"NextDayStartsAtMidnight", "86400", 0},
    {"TimeOfDayOfADate", "1700000000", 80000000},  // 2023-11-14 22:13:20 UTC
    {"LeadingZerosAreDecimal", "0010", 10000},
    {"LargestValue", "18446744073709551615", 25215000},
    {"OverflowUsesTheClock", "18446744073709551616", kClock},
    {"EmptyUsesTheClock", "", kClock},
    {"NegativeUsesTheClock", "-1", kClock},
    {"PlusSignUsesTheClock", "+5", kClock},
    {"LeadingBlankUsesTheClock", " 5", kClock},
    {"TrailingNewlineUsesTheClock", "5\n", kClock},
    {"TrailingLetterUsesTheClock", "12abc", kClock},
    {"FractionUsesTheClock", "1.5", kClock},
    {"HexadecimalUsesTheClock", "0x10", kClock},
    {"EmbeddedNulUsesTheClock",
     std::string_view("5\0"
                      "5",
                      3),
     kClock},
};

// Failures name the case, not its bytes.
void PrintTo(const SeedCase& seed_case, std::ostream* out) { *out << seed_case.name; }

class SeedTest : public ::testing::TestWithParam<SeedCase> {};

TEST_P(SeedTest, MillisecondsSinceMidnight) {
  EXPECT_EQ(SeedMilliseconds(GetParam().source_date_epoch, kClock), GetParam().seed);
}

INSTANTIATE_TEST_SUITE_P(Cases, SeedTest, ::testing::ValuesIn(kSeeds),
                         [](const auto& test) { return std::string(test.param.name); });

// The clock is returned as given, even 86399999, the last millisecond of a day, whether the value
// is absent or malformed.
TEST(Seed, ClockReadingPassesThroughUnchanged) {
  for (const std::uint32_t clock : {0u, 1u, 86399999u}) {
    EXPECT_EQ(SeedMilliseconds(std::nullopt, clock), clock);
    EXPECT_EQ(SeedMilliseconds("x", clock), clock);
  }
}

}  // namespace
}  // namespace insertquote
