// SOURCE_DATE_EPOCH: a build script that sets it gets the page the tool
// would have written at that second of the day, whatever the clock says.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "e2e/fake_clock.h"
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
    template_ = Write("page.tmpl", "<!-- QUOTE HERE -->\n");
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

}  // namespace
}  // namespace insertquote::test
