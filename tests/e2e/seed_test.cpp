// Where the seed of the draw comes from, end to end: the clock's time of
// day in UTC, to the millisecond, or SOURCE_DATE_EPOCH: a build script that
// sets it gets the page the tool would have written at that second of the
// day, whatever the clock says.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/fake_clock.h"
#include "quote/quote_chooser.h"
#include "quote/random_source.h"
#include "support/build_under_test.h"
#include "support/constants.h"
#include "support/reference_pass.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/tool_test.h"

namespace insertquote::test {
namespace {

class SourceDateEpochTest : public ToolTest {
 protected:
  void SetUp() override {
    // The cases that use the clock must not inherit a value from the
    // environment the tests run in (a package build sets one).
    unsetenv("SOURCE_DATE_EPOCH");
    std::string quotes;
    for (int i = 0; i < 64; ++i) quotes += "quotation " + std::to_string(i) + "\n";
    quotes_ = Write("quotes.txt", quotes);
    template_ = Write("page.tmpl", kMarker + "\n");
  }

  // The line drawn with this SOURCE_DATE_EPOCH (none: not set) and, when
  // given, the clock frozen at this UTC time.
  std::string Draw(std::optional<std::string> source_date_epoch,
                   std::optional<std::string> clock = std::nullopt) {
    RunOptions options;
    options.environment = {"TZ=UTC", "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (source_date_epoch) options.environment.push_back("SOURCE_DATE_EPOCH=" + *source_date_epoch);
    if (clock) options.wrapper = {"faketime", "-f", *clock};
    const std::string result = Path("result" + std::to_string(runs_++) + ".html");
    const RunResult run = RunProgram({quotes_, template_, result}, options);
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    const std::string page = ReadFile(result);
    EXPECT_TRUE(page.size() >= 2 && page.substr(page.size() - 2) == "\r\n") << page;
    return page.substr(0, page.size() - 2);
  }

  std::string quotes_;
  std::string template_;
  int runs_ = 0;
};

// 1700000000 is 2023-11-14 22:13:20 UTC.
TEST_F(SourceDateEpochTest, SameValueDrawsTheSameLineWhateverTheClock) {
  if (!CanFakeTheClock()) GTEST_SKIP() << "needs faketime and a dynamically linked program";
  const std::string at_that_second = Draw(std::nullopt, "2023-11-14 22:13:20");
  for (const char* clock : {"2026-01-01 09:00:00", "1999-07-15 03:17:42", "2031-02-28 15:00:00",
                            "2023-11-14 22:13:21"}) {
    EXPECT_EQ(Draw("1700000000", clock), at_that_second) << "clock at " << clock;
  }
}

TEST_F(SourceDateEpochTest, ValuesAWholeDayApartDrawTheSameLine) {
  const std::string line = Draw("1700000000");
  for (const char* value : {"1700086400", "1699913600", "1731536000", "80000", "0080000"}) {
    EXPECT_EQ(Draw(value), line) << "SOURCE_DATE_EPOCH=" << value;
  }
  // A different second of the day is a different seed.
  EXPECT_NE(Draw("1700000001"), line);
}

TEST_F(SourceDateEpochTest, MalformedValueFallsBackToTheClock) {
  if (!CanFakeTheClock()) GTEST_SKIP() << "needs faketime and a dynamically linked program";
  const char* const clock = "2026-03-01 10:17:00";
  const std::string by_clock = Draw(std::nullopt, clock);
  // Read as 0 (midnight), 5 or 1 in error, a value would draw another line.
  ASSERT_NE(by_clock, Draw("0"));
  ASSERT_NE(by_clock, Draw("5"));
  ASSERT_NE(by_clock, Draw("1"));
  for (const char* value :
       {"", "-5", "+5", " 5", "5 ", "1.5", "0x10", "five", "18446744073709551616"}) {
    EXPECT_EQ(Draw(value, clock), by_clock) << "SOURCE_DATE_EPOCH='" << value << "'";
  }
}

// ---------------------------------------------------------------- clock

// The quotation drawn by the tool's own clock (SOURCE_DATE_EPOCH unset):
// the line the core draws for that millisecond of the day, UTC. The draws
// themselves are pinned once, in quote_choice_pinned_test.cpp.

std::string ManyQuotations() {
  std::string quotes;
  for (int i = 0; i < 1000; ++i) quotes += "quotation " + std::to_string(i) + "\n";
  return quotes;
}

std::string CoreDraw(const std::string& quotes, std::uint32_t millisecond_of_day) {
  RandomSource random(millisecond_of_day);
  QuoteChooser chooser(random);
  chooser.Feed(quotes);
  chooser.Finish();
  return chooser.quotation();
}

using ClockTest = ToolTest;

// faketime freezes the clock at a whole second; the quotes double as the
// template, so the page is their lines, then the quotation.
TEST_F(ClockTest, SameTimeOfDayOnAnyDateDrawsTheCoresLine) {
  if (!CanFakeTheClock()) GTEST_SKIP() << "needs faketime and a dynamically linked program";
  const struct {
    std::string quotes;
    const char* timestamp;
    std::uint32_t millisecond_of_day;
  } cases[] = {
      {"a\nb\nc\nd\n", "2026-01-01 09:00:00", 32400000},
      {"a\nb\nc\nd\n", "1999-07-15 09:00:00", 32400000},
      {"a\nb\nc\nd\n", "2031-02-28 15:00:00", 54000000},
      {"first\nsecond\n", "2026-01-01 08:00:00", 28800000},
      {"first\nsecond\n", "2026-01-01 09:00:00", 32400000},
  };
  std::set<std::string> drawn;
  for (const auto& c : cases) {
    const std::string quotes = Write("q.txt", c.quotes);
    RunOptions options;
    options.wrapper = {"faketime", "-f", c.timestamp};
    options.environment = {"TZ=UTC", "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult run = RunProgram({quotes, quotes, Path("r.html")}, options);
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    const std::string line = CoreDraw(c.quotes, c.millisecond_of_day);
    EXPECT_EQ(Read("r.html"), ReferenceRewrite(c.quotes, line)) << c.timestamp;
    drawn.insert(line);
  }
  EXPECT_GT(drawn.size(), 2u) << "the times chosen do not tell draws apart";
}

// The clock is pinned for the tool by the preloaded library, at an exact
// millisecond. 2026-03-14 23:30:00 UTC: already the next day east of Greenwich.
constexpr long long kInstant = 1773531000;
constexpr std::uint32_t kInstantMillisecondOfDay = (kInstant % 86400) * 1000;

class PinnedClockTest : public ToolTest {
 protected:
  void SetUp() override {
    if (!CanPreloadIntoTool()) GTEST_SKIP() << "the clock of this build cannot be pinned";
    quotes_ = Write("q.txt", ManyQuotations());
    basic_ = Write("b.html", kMarker);
  }

  // The line drawn at kInstant plus `milliseconds`, in time zone `tz`.
  std::string DrawnAt(int milliseconds, const std::string& tz) {
    char instant[32];
    std::snprintf(instant, sizeof instant, "%lld.%03d", kInstant, milliseconds);
    RunOptions options;
    options.environment = {"TZ=" + tz, std::string("INJECT_REALTIME=") + instant,
                           std::string("LD_PRELOAD=") + INSERTQUOTE_INJECT_LIBRARY};
    const RunResult run = RunProgram({quotes_, basic_, Path("r.html")}, options);
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    const std::string result = Read("r.html");
    return result.size() >= 2 ? result.substr(0, result.size() - 2) : result;
  }

  std::string quotes_, basic_;
};

// The seed is the time of day in UTC: the same instant draws the same line
// in every time zone, even where the local date is another.
TEST_F(PinnedClockTest, SameUtcInstantDrawsTheSameLineInEveryTimeZone) {
  const std::string expected = CoreDraw(ManyQuotations(), kInstantMillisecondOfDay + 250);
  for (const std::string tz : {"UTC0", "KIR-14", "HST10", "NPT-5:45"}) {
    EXPECT_EQ(DrawnAt(250, tz), expected) << "TZ=" << tz;
  }
}

// The milliseconds are part of the seed: runs a few milliseconds apart
// draw the lines of their own milliseconds.
TEST_F(PinnedClockTest, RunsMillisecondsApartDrawByTheirMillisecond) {
  std::set<std::string> distinct;
  for (int milliseconds : {0, 1, 2, 7, 999}) {
    const std::string expected = CoreDraw(
        ManyQuotations(), kInstantMillisecondOfDay + static_cast<std::uint32_t>(milliseconds));
    distinct.insert(expected);
    EXPECT_EQ(DrawnAt(milliseconds, "UTC0"), expected) << "at +" << milliseconds << " ms";
  }
  EXPECT_GT(distinct.size(), 1u) << "the instants chosen do not tell milliseconds apart";
}

}  // namespace
}  // namespace insertquote::test
