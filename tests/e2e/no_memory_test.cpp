// Memory that runs out from the start: every allocation failing from the
// first one, and an address-space limit swept across what the program
// needs to start. A run then fails with the whole EOutOfMemory report (or,
// with memory enough, writes the exact page), and the usage path keeps its
// exit status.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "e2e/expectations.h"
#include "support/build_under_test.h"
#include "support/constants.h"
#include "support/run_program.h"
#include "support/tool_test.h"

namespace insertquote::test {
namespace {

const std::string kOutOfMemoryReport = "Application Error\nException EOutOfMemory in module " +
                                       ToolFileName() + " at XXXXXXXX.\nOut of memory.\n";

class NoMemoryTest : public ToolTest {
 protected:
  void SetUp() override {
    Write("q.txt", "the one quotation\n");
    Write("b.html", "<p>\n" + kMarker + "\n</p>\n");
    Write("r.html", kOldPage);
  }

  std::vector<std::string> PassArguments() const {
    return {Path("q.txt"), Path("b.html"), Path("r.html")};
  }

  // A run of the pass: the exact report, or (`may_succeed`) the exact page;
  // after a failure RESULTFILE is as it was and nothing is left behind.
  // Returns true when it failed.
  bool CheckPass(const RunResult& run, bool may_succeed) {
    EXPECT_EQ(run.signal, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b.html", "q.txt", "r.html"}));
    if (may_succeed && run.exit_status == 0) {
      EXPECT_EQ(run.standard_error, "");
      EXPECT_EQ(Read("r.html"), kNewPage);
      Write("r.html", kOldPage);
      return false;
    }
    EXPECT_EQ(run.exit_status, 1) << run.standard_error;
    EXPECT_EQ(MaskAddress(run.standard_error), kOutOfMemoryReport);
    EXPECT_EQ(Read("r.html"), kOldPage);
    return true;
  }

  // The usage path: its own status, the text whole or dropped, no report.
  static void CheckUsage(const RunResult& run, int status) {
    EXPECT_EQ(run.signal, 0) << run.standard_error;
    EXPECT_EQ(run.exit_status, status) << run.standard_error;
    EXPECT_TRUE(run.standard_output.empty() || run.standard_output == Usage())
        << run.standard_output;
    EXPECT_EQ(run.standard_error, "");
  }

  const std::string kOldPage = "the old page\n";
  const std::string kNewPage = "<p>\r\nthe one quotation\r\n</p>\r\n";
};

// ------------------------------------------- every allocation fails

TEST_F(NoMemoryTest, EveryAllocationFailingFromTheFirstGivesTheWholeReport) {
  if (!CanPreloadIntoTool()) {
    GTEST_SKIP() << "the allocations of this build cannot be intercepted";
  }
  RunOptions options;
  options.environment.push_back(std::string("LD_PRELOAD=") + INSERTQUOTE_NO_MEMORY_LIBRARY);
  CheckPass(RunProgram(PassArguments(), options), false);
  // The same for a failure that would come later (QUOTESFILE missing) and
  // for a RESULTFILE that is an input.
  CheckPass(RunProgram({Path("missing.txt"), Path("b.html"), Path("r.html")}, options), false);
  CheckPass(RunProgram({Path("q.txt"), Path("r.html"), Path("r.html")}, options), false);
  CheckUsage(RunProgram({}, options), 2);
  CheckUsage(RunProgram({"a", "b"}, options), 2);
  CheckUsage(RunProgram({"--help"}, options), 0);
}

// ------------------------------------------- an address-space limit

constexpr unsigned long long kKiB = 1024;

RunOptions WithAddressSpace(unsigned long long limit) {
  RunOptions options;
  options.address_space_limit = limit;
  return options;
}

// Whether the program reaches main under the limit: then the usage path
// ends with its own status. Below that the loader or the C library gives
// up before (exit 127, or a signal for a static program). Four arguments,
// the pass's three and one more, need at least the room on the stack the
// pass's three need.
bool ReachesMain(const std::vector<std::string>& four_arguments, unsigned long long limit) {
  return RunProgram(four_arguments, WithAddressSpace(limit)).exit_status == 2;
}

// The lowest limit, to 16 KiB, at which the program reaches main; 0 when
// not even 256 MiB do.
unsigned long long StartUpNeed(const std::vector<std::string>& four_arguments) {
  unsigned long long low = 256 * kKiB;  // too little to start
  unsigned long long high = 256 * 1024 * kKiB;
  if (ReachesMain(four_arguments, low)) return low;
  if (!ReachesMain(four_arguments, high)) return 0;
  while (high - low > 16 * kKiB) {
    const unsigned long long middle = low + (high - low) / 2;
    (ReachesMain(four_arguments, middle) ? high : low) = middle;
  }
  return high;
}

// From the least address space the program starts in, up to where a run
// succeeds, in steps of 16 KiB: memory runs out at every point of the way
// in turn, the very first allocation included.
TEST_F(NoMemoryTest, AddressSpaceLimitsAroundTheStartUpNeed) {
  if (!CanLimitToolMemory()) GTEST_SKIP() << "a sanitizer or valgrind needs more address space";
  std::vector<std::string> four_arguments = PassArguments();
  four_arguments.push_back("x");
  const unsigned long long need = StartUpNeed(four_arguments);
  ASSERT_NE(need, 0u) << "the usage path fails even with 256 MiB of address space";
  int reports = 0, pages = 0, runs = 0;
  const int kMaxRuns = 512;  // 8 MiB above the start-up need
  for (unsigned long long limit = need; pages < 3 && runs < kMaxRuns; limit += 16 * kKiB) {
    SCOPED_TRACE("address space limited to " + std::to_string(limit / kKiB) + " KiB");
    ++runs;
    const RunOptions options = WithAddressSpace(limit);
    const RunResult run = RunProgram(PassArguments(), options);
    const bool failed = CheckPass(run, true);
    reports += failed;
    pages += !failed;
    CheckUsage(RunProgram({}, options), 2);
    CheckUsage(RunProgram({"--help"}, options), 0);
    if (HasFailure()) break;
  }
  std::cout << "[ address space ] start-up need " << need / kKiB << " KiB: " << runs << " limits, "
            << reports << " reports of exhausted memory, " << pages << " pages\n";
  EXPECT_GT(reports, 0) << "memory never ran out after the start";
  EXPECT_EQ(pages, 3) << "no page was written up to " << runs * 16 << " KiB above the need";
}

}  // namespace
}  // namespace insertquote::test
