// End-to-end cases of failures met on the way: which one is reported when
// several things are wrong, that RESULTFILE (of any kind) is not touched
// before the end, and what the failure report names.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/expectations.h"
#include "support/build_under_test.h"
#include "support/device_node_posix.h"
#include "support/run_program.h"
#include "support/same_bytes.h"
#include "support/test_files.h"
#include "support/tool_test.h"

namespace insertquote::test {
namespace {

// The raise address of a report (8 hexadecimal digits), "" when none.
std::string RaiseAddress(const RunResult& run) {
  const std::size_t at = run.standard_error.find(" at ");
  return at == std::string::npos ? "" : run.standard_error.substr(at + 4, 8);
}

class FailurePathTest : public ToolTest {
 protected:
  // Runs with a time limit, so that a tool blocked on a FIFO fails the test
  // instead of hanging it.
  RunResult RunBounded(const std::vector<std::string>& arguments, RunOptions options = {}) {
    options.wrapper.insert(options.wrapper.begin(), {"timeout", "-s", "KILL", "60"});
    return RunProgram(arguments, options);
  }
};

// ------------------------------------------------------ failure order

struct OrderCase {
  const char* name;
  std::string quotes;  // the content of q.txt, or a path when it starts with '/'
  std::string basic;   // the same for b.html
  std::string result;  // relative to the test's directory
  const char* kind;
  const char* message;  // with "@" for the test's directory
};

class FailureOrderTest : public FailurePathTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(FailureOrderTest, TheFirstFailureInOrderIsReported) {
  const OrderCase& c = GetParam();
  const auto input = [&](const std::string& name, const std::string& content_or_path) {
    return !content_or_path.empty() && content_or_path[0] == '/' ? content_or_path
                                                                 : Write(name, content_or_path);
  };
  const std::string quotes = input("q.txt", c.quotes);
  const std::string basic = c.basic == "missing" ? Path("missing") : input("b.html", c.basic);
  const RunResult run = RunBounded({quotes, basic, Path(c.result)});
  std::string message = c.message;
  if (const std::size_t at = message.find('@'); at != std::string::npos) {
    message.replace(at, 1, dir_.path().string());
  }
  ExpectFailure(run, c.kind, message);
  EXPECT_FALSE(std::filesystem::exists(Path("r.html")));
}

INSTANTIATE_TEST_SUITE_P(
    Order, FailureOrderTest,
    // /proc/self/mem is the tool's own memory: reading it from its start
    // fails with EIO, and nothing in /proc can be replaced or removed.
    ::testing::Values(OrderCase{"ReadErrorInTemplateBeforeEmptyQuotes", "", "/proc/self/mem",
                                "r.html", "EReadError", "Stream read error."},
                      OrderCase{"ReadErrorInTemplateBeforeMissingDirectory", "Q", "/proc/self/mem",
                                "missing/r.html", "EReadError", "Stream read error."},
                      OrderCase{"MissingTemplateBeforeEmptyQuotes", "", "missing", "r.html",
                                "EFOpenError", "Cannot open file @/missing."},
                      OrderCase{"EmptyQuotesBeforeMissingDirectory", "", "b", "missing/r.html",
                                "EStringListError", "List index out of bounds (0)."}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The FIFO has no reader, so a tool that opened it before failing would
// block there.
TEST_F(FailurePathTest, FifoWithoutReaderIsNotOpenedBeforeAFailure) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0666), 0);
  const RunResult run = RunBounded({Write("q.txt", "Q"), "/proc/self/mem", Path("fifo")});
  ExpectFailure(run, "EReadError", "Stream read error.");
}

TEST_F(FailurePathTest, EndlessTemplateRunsOutOfMemoryBeforeEmptyQuotesAreReported) {
  if (!CanLimitToolMemory()) GTEST_SKIP() << "cannot limit the address space under this build";
  // The test's own zero device, never one of the machine's nodes.
  if (const std::string why = MakeDeviceNode(Path("zero"), kZeroDevice); !why.empty()) {
    GTEST_SKIP() << why;
  }
  RunOptions options;
  options.address_space_limit = 200ull << 20;
  const RunResult run = RunBounded({Write("q.txt", ""), Path("zero"), Path("r.html")}, options);
  ExpectFailure(run, "EOutOfMemory", "Out of memory.");
}

// ------------------------------------------- nothing reaches the target

// A pipe as RESULTFILE receives nothing when the pass fails late: the
// result waits (in memory, then in a temporary file) until the template
// has been read to its end.
TEST_F(FailurePathTest, PipeReceivesNothingWhenThePassFailsLate) {
  if (!CanLimitToolMemory()) GTEST_SKIP() << "cannot limit the address space under this build";
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += "a short line of the page\n";
  Write("b.html", lines);
  // Then a sparse 400 MB line of NUL bytes, which cannot fit in 200 MB.
  ASSERT_EQ(truncate(Path("b.html").c_str(), static_cast<off_t>(lines.size() + (400u << 20))), 0);
  RunOptions options;
  options.address_space_limit = 200ull << 20;
  const RunResult run = RunBounded({Write("q.txt", "Q"), Path("b.html"), "/dev/stdout"}, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output.size(), 0u);
  EXPECT_NE(run.standard_error.find("EOutOfMemory"), std::string::npos) << run.standard_error;
}

// More than the memory bound goes through the temporary file intact.
TEST_F(FailurePathTest, LargeResultForAPipeArrivesWhole) {
  std::string page, expected;
  for (int i = 0; i < 200000; ++i) {
    const std::string line = "line " + std::to_string(i);
    page += line + "\n";
    expected += line + "\r\n";
  }
  const RunResult run = RunBounded({Write("q.txt", "Q"), Write("b.html", page), "/dev/stdout"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_SAME_BYTES(run.standard_output, expected + "Q\r\n");
}

// ------------------------------------------------------ failure report

// Each place that raises reports its own address.
TEST_F(FailurePathTest, EachRaisingPlaceReportsItsOwnAddress) {
  Write("q.txt", "Q");
  Write("b", "b");
  ASSERT_EQ(mkdir(Path("directory").c_str(), 0755), 0);
  ASSERT_EQ(symlink("loop", Path("loop").c_str()), 0);
  std::set<std::string> addresses;
  for (const std::string result : {"directory", "missing/r.html", "loop"}) {
    const RunResult run = RunBounded({Path("q.txt"), Path("b"), Path(result)});
    ExpectFailure(run, "EFCreateError", "Cannot create file " + Path(result) + ".");
    addresses.insert(RaiseAddress(run));
  }
  EXPECT_EQ(addresses.size(), 3u);
}

// The debugger's address-to-line tool places each reported address in the
// function that raised.
TEST_F(FailurePathTest, ReportedAddressesLeadToTheRaisingFunctions) {
  if (!HaveProgram("addr2line")) GTEST_SKIP() << "addr2line is not installed";
  Write("q.txt", "Q");
  Write("b", std::string(100000, 'b'));
  RunOptions small_files;
  small_files.file_size_limit = 1000;
  const struct {
    std::vector<std::string> arguments;
    RunOptions options;
    // The raising function as the symbol table names it, and its source
    // file, which debugging information adds; either will do.
    std::vector<std::string> places;
  } cases[] = {
      {{Path("missing"), Path("b"), Path("r")}, {}, {"SystemFiles::OpenInput"}},
      {{Path("q.txt"), Path("b"), Path("missing/r.html")}, {}, {"ResolveFinalTarget"}},
      {{Path("q.txt"), Path("b"), Path("r.html")},
       small_files,
       {"ReplacingResult::Write", "replacing_result_posix.cpp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.places.front());
    const RunResult run = RunBounded(c.arguments, c.options);
    ASSERT_EQ(run.exit_status, 1) << run.standard_error;
    const std::string address = RaiseAddress(run);
    ASSERT_FALSE(address.empty()) << run.standard_error;
    const std::string command =
        "addr2line -i -f -C -e " + ToolPath() + " 0x" + address + " > " + Path("where.txt");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string where = Read("where.txt");
    EXPECT_TRUE(std::any_of(c.places.begin(), c.places.end(), [&](const std::string& place) {
      return where.find(place) != std::string::npos;
    })) << where;
  }
}

}  // namespace
}  // namespace insertquote::test
