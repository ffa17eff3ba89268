// End-to-end cases of failures met on the way: which one is reported when
// several things are wrong, that RESULTFILE (of any kind) is not touched
// before the end, links resolved as the system resolves them, and what the
// failure report names.

#include <grp.h>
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
#include "support/device_node_posix.h"
#include "support/run_program.h"
#include "support/same_bytes.h"
#include "support/test_files.h"
#include "support/tool_test.h"

namespace insertquote::test {
namespace {

const std::string kMarker = "<!-- QUOTE HERE -->";

// Limits on address space do not work under a sanitizer or valgrind.
bool CanLimitMemory() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return !UnderTestWrapper();
#endif
}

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
  // A copy of the tool that any user can run, in the test's directory.
  std::string CopyOfTool(const std::string& name) const {
    std::filesystem::copy_file(ToolPath(), Path(name));
    chmod(dir_.path().c_str(), 0777);
    chmod(Path(name).c_str(), 0755);
    return Path(name);
  }
  // A chain of `links` symbolic links ending at real.html; returns its start.
  std::string MakeChain(int links) const {
    std::string previous = "real.html";
    for (int i = 0; i < links; ++i) {
      const std::string name = "link" + std::to_string(i);
      EXPECT_EQ(symlink(previous.c_str(), Path(name).c_str()), 0);
      previous = name;
    }
    return Path(previous);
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
  if (!CanLimitMemory()) GTEST_SKIP() << "cannot limit the address space under this build";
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
  if (!CanLimitMemory()) GTEST_SKIP() << "cannot limit the address space under this build";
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

// A file mounted on its own over RESULTFILE cannot be renamed over; on a
// full file system it keeps its old bytes, as the space for the new ones
// is reserved before any is written. All of it happens in a private mount
// namespace; the snippet copies the mounted file out before it ends.
TEST_F(FailurePathTest, BindMountedTargetOnAFullFileSystemKeepsItsBytes) {
  if (geteuid() != 0 || !HaveProgram("unshare")) GTEST_SKIP() << "needs root and unshare";
  ASSERT_EQ(mkdir(Path("small").c_str(), 0755), 0);
  Write("r.html", "placeholder");
  std::string page;
  for (int i = 0; i < 4000; ++i) page += "a line of the new page\n";
  RunOptions options;
  options.wrapper = {"unshare",
                     "-m",
                     "sh",
                     "-c",
                     "mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 90\n"
                     "printf 'the old page' > \"$0/page\"\n"
                     "cat /dev/zero > \"$0/fill\" 2>/dev/null\n"
                     "mount --bind \"$0/page\" \"$1\" || exit 91\n"
                     "out=$2; shift 2; \"$@\"; status=$?\n"
                     "cat \"$0/page\" > \"$out\"; exit $status",
                     Path("small"),
                     Path("r.html"),
                     Path("after")};
  const RunResult run =
      RunBounded({Write("q.txt", "Q"), Write("b.html", page), Path("r.html")}, options);
  // In a chroot, say, no private mount namespace can be had.
  if (run.standard_error.rfind("unshare:", 0) == 0) GTEST_SKIP() << run.standard_error;
  if (run.exit_status == 90 || run.exit_status == 91) GTEST_SKIP() << "no mounts here";
  ExpectFailure(run, "EWriteError", "Stream write error.");
  EXPECT_EQ(Read("after"), "the old page");
  EXPECT_EQ(dir_.Entries(),
            (std::vector<std::string>{"after", "b.html", "q.txt", "r.html", "small"}));
}

// ---------------------------------------------------------------- links

TEST_F(FailurePathTest, ChainOfFortyLinksIsFollowedAsTheSystemDoes) {
  Write("real.html", "old");
  const std::string start = MakeChain(40);
  ASSERT_EQ(ReadFile(start), "old") << "the system itself does not follow 40 links here";
  const RunResult run = RunBounded({Write("q.txt", "Q"), Write("b", "b"), start});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("real.html"), "b\r\nQ\r\n");
}

TEST_F(FailurePathTest, ChainOfFortyOneLinksCannotBeCreated) {
  Write("real.html", "old");
  const std::string start = MakeChain(41);
  const RunResult run = RunBounded({Write("q.txt", "Q"), Write("b", "b"), start});
  ExpectFailure(run, "EFCreateError", "Cannot create file " + start + ".");
  EXPECT_EQ(Read("real.html"), "old");
}

// Two links whose texts are about 4 KB each: joined, their paths would
// exceed what the system accepts in one path, but each alone is fine.
TEST_F(FailurePathTest, LinksWithLongTextsAreFollowed) {
  Write("real.html", "old");
  std::string padding;
  for (int i = 0; i < 2000; ++i) padding += "./";
  ASSERT_EQ(symlink((padding + "real.html").c_str(), Path("second").c_str()), 0);
  ASSERT_EQ(symlink((padding + "second").c_str(), Path("first").c_str()), 0);
  ASSERT_EQ(ReadFile(Path("first")), "old");
  const RunResult run = RunBounded({Write("q.txt", "Q"), Write("b", "b"), Path("first")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("real.html"), "b\r\nQ\r\n");
}

// --------------------------------------------------------- owner, group

// Run by nobody in the group "users": the replaced file cannot stay
// root's, but it can stay in that group.
TEST_F(FailurePathTest, GroupIsKeptWhereTheOwnerCannotBe) {
  const struct group* users = getgrnam("users");
  if (geteuid() != 0 || users == nullptr || !HaveProgram("setpriv")) {
    GTEST_SKIP() << "needs root, the group users and setpriv";
  }
  const gid_t users_gid = users->gr_gid;
  const std::string tool = CopyOfTool("tool");
  Write("q.txt", "Q");
  Write("b", "b");
  Write("r.html", "old");
  ASSERT_EQ(chown(Path("r.html").c_str(), 0, users_gid), 0);
  ASSERT_EQ(chmod(Path("r.html").c_str(), 0666), 0);
  RunOptions options;
  options.program = tool;
  options.wrapper = {"setpriv", "--reuid=65534", "--regid=65534",
                     "--groups=" + std::to_string(users_gid), "--"};
  const RunResult run = RunBounded({Path("q.txt"), Path("b"), Path("r.html")}, options);
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  struct stat info = {};
  ASSERT_EQ(stat(Path("r.html").c_str(), &info), 0);
  EXPECT_EQ(Read("r.html"), "b\r\nQ\r\n");
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, users_gid);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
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
    std::string result;
    RunOptions options;
    // The raising function as the symbol table names it, and its source
    // file, which debugging information adds; either will do.
    std::vector<std::string> places;
  } cases[] = {
      {Path("missing/r.html"), {}, {"ResolveFinalTarget"}},
      {Path("r.html"), small_files, {"ReplacingResult::Write", "replacing_result_posix.cpp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.places.front());
    const RunResult run = RunBounded({Path("q.txt"), Path("b"), c.result}, c.options);
    ASSERT_EQ(run.exit_status, 1) << run.standard_error;
    const std::string command = "addr2line -i -f -C -e " + ToolPath() + " 0x" + RaiseAddress(run) +
                                " > " + Path("where.txt");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string where = Read("where.txt");
    EXPECT_TRUE(std::any_of(c.places.begin(), c.places.end(), [&](const std::string& place) {
      return where.find(place) != std::string::npos;
    })) << where;
  }
}

}  // namespace
}  // namespace insertquote::test
