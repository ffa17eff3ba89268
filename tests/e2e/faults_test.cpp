// Makes each operation on the tool's way fail in turn (through a preloaded
// library) and checks that every run either finishes with the exact result
// or fails with the right report, and that RESULTFILE is then exactly as
// it was, with no temporary file left and the inputs unchanged. The same
// sweep covers exhausted memory, for every kind of command line.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/expectations.h"
#include "support/build_under_test.h"
#include "support/constants.h"
#include "support/run_program.h"
#include "support/same_bytes.h"
#include "support/test_files.h"

namespace insertquote::test {
namespace {

// What a failing operation may end in: the report kinds allowed, and
// whether the tool can do without the operation (the run may then
// succeed, with the exact result).
struct CallRule {
  std::set<std::string> kinds;
  bool optional;
};

// Operations are named by what they do. The directory is flushed after
// the rename, best effort (not every file system can): the result is in
// place by then. Everything else the run needs.
const std::map<std::string, CallRule> kRules = {
    {"open", {{"EFOpenError", "EFCreateError"}, false}},
    {"open-exclusive", {{"EFCreateError"}, false}},
    {"open-directory", {{"EFCreateError"}, true}},
    {"read", {{"EReadError"}, false}},
    {"write", {{"EWriteError"}, false}},
    {"fsync-file", {{"EWriteError"}, false}},
    {"fsync-directory", {{}, true}},
    {"rename", {{"EFCreateError"}, false}},
    {"fchmod", {{"EFCreateError"}, false}},
    {"fchown", {{}, true}},
    {"close", {{}, true}},
    {"mkostemp", {{"EFCreateError"}, false}},
    {"unlink", {{}, true}},
    // The kind of RESULTFILE is looked at again in its directory.
    {"stat", {{"EFCreateError"}, true}},
    {"stat-in-directory", {{"EFCreateError"}, false}},
    {"readlink", {{"EFCreateError"}, false}},
    {"fstat", {{"EFOpenError", "EFCreateError"}, false}},
    {"malloc", {{"EOutOfMemory"}, true}},
    // Without a second thread the result is written by the first.
    {"thread", {{}, true}},
};

// The kinds of command line the sweep runs.
enum class Layout { kInPlace, kSeparateResult, kNoArguments, kHelp, kMissingQuotes, kEmptyQuotes };

struct Scenario {
  const char* name;
  Layout layout;
};

class FaultInjectionTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    if (!CanPreloadIntoTool()) GTEST_SKIP() << "the calls of this build cannot be intercepted";
  }

  Layout layout() const { return GetParam().layout; }
  bool UsagePath() const { return layout() == Layout::kNoArguments || layout() == Layout::kHelp; }
  bool Succeeds() const {
    return layout() == Layout::kInPlace || layout() == Layout::kSeparateResult;
  }

  // Lays out the files afresh and returns the arguments.
  std::vector<std::string> Prepare() {
    for (const auto& name : dir_.Entries()) std::filesystem::remove(dir_.path() / name);
    WriteFile(dir_ / "q.txt", layout() == Layout::kEmptyQuotes ? "" : quotes_);
    WriteFile(dir_ / "b.html", basic_);
    if (layout() != Layout::kInPlace) WriteFile(dir_ / "r.html", old_result_);
    switch (layout()) {
      case Layout::kInPlace: return {dir_ / "q.txt", dir_ / "b.html", dir_ / "b.html"};
      case Layout::kNoArguments: return {};
      case Layout::kHelp: return {"--help"};
      case Layout::kMissingQuotes: return {dir_ / "missing.txt", dir_ / "b.html", dir_ / "r.html"};
      default: return {dir_ / "q.txt", dir_ / "b.html", dir_ / "r.html"};
    }
  }

  std::string ResultPath() const {
    return dir_ / (layout() == Layout::kInPlace ? "b.html" : "r.html");
  }
  std::string OldResult() const { return layout() == Layout::kInPlace ? basic_ : old_result_; }
  std::vector<std::string> ExpectedEntries() const {
    if (layout() == Layout::kInPlace) return {"b.html", "q.txt"};
    return {"b.html", "q.txt", "r.html"};
  }

  // The kinds a failing run of this layout may report, whatever failed.
  std::set<std::string> KindsFor(const std::string& operation) const {
    switch (layout()) {
      case Layout::kMissingQuotes: return {"EFOpenError", "EOutOfMemory"};
      case Layout::kEmptyQuotes:
        return {"EStringListError", "EFOpenError", "EReadError", "EOutOfMemory"};
      default: return kRules.at(operation).kinds;
    }
  }

  // The messages each kind may carry here: paths exactly as passed.
  std::set<std::string> MessagesFor(const std::string& kind) const {
    if (kind == "EFOpenError") {
      return {"Cannot open file " + (dir_ / "q.txt") + ".",
              "Cannot open file " + (dir_ / "missing.txt") + ".",
              "Cannot open file " + (dir_ / "b.html") + "."};
    }
    if (kind == "EFCreateError") return {"Cannot create file " + ResultPath() + "."};
    if (kind == "EReadError") return {"Stream read error."};
    if (kind == "EWriteError") return {"Stream write error."};
    if (kind == "EOutOfMemory") return {"Out of memory."};
    if (kind == "EStringListError") return {"List index out of bounds (0)."};
    return {};
  }

  RunResult Run(const std::vector<std::string>& environment) {
    RunOptions options;
    options.environment = environment;
    options.environment.push_back(std::string("LD_PRELOAD=") + INSERTQUOTE_INJECT_LIBRARY);
    return RunProgram(Prepare(), options);
  }

  std::map<std::string, long> CountCalls() {
    const std::string counts_path = counts_dir_ / "counts";
    const RunResult run = Run({"INJECT_COUNT_FILE=" + counts_path});
    EXPECT_EQ(run.exit_status,
              UsagePath() ? (layout() == Layout::kHelp ? 0 : 2) : (Succeeds() ? 0 : 1))
        << run.standard_error;
    std::map<std::string, long> counts;
    std::ifstream in(counts_path);
    std::string name;
    long count;
    while (in >> name >> count) counts[name] = count;
    return counts;
  }

  // Checks one run with a failing operation; true when it failed.
  bool CheckRun(const RunResult& run, const std::string& operation) {
    EXPECT_EQ(run.signal, 0) << "the tool died of a signal\n" << run.standard_error;
    EXPECT_EQ(run.standard_error.find("terminate"), std::string::npos) << run.standard_error;
    EXPECT_EQ(ReadFile(dir_ / "q.txt"), layout() == Layout::kEmptyQuotes ? "" : quotes_);
    EXPECT_EQ(dir_.Entries(), ExpectedEntries()) << "a file was left or removed";
    if (UsagePath()) {
      // The usage text is written whole or dropped; the status stays.
      EXPECT_EQ(run.exit_status, layout() == Layout::kHelp ? 0 : 2);
      EXPECT_TRUE(run.standard_output.empty() || run.standard_output == Usage())
          << run.standard_output;
      EXPECT_EQ(run.standard_error, "");
      EXPECT_EQ(ReadFile(ResultPath()), OldResult());
      return false;
    }
    const std::string result = ReadFile(ResultPath());
    if (run.exit_status == 0) {
      EXPECT_TRUE(Succeeds()) << "the failure went unnoticed";
      EXPECT_TRUE(kRules.at(operation).optional) << "the failure went unnoticed";
      EXPECT_EQ(result, expected_);
      return false;
    }
    EXPECT_EQ(run.exit_status, 1) << run.standard_error;
    EXPECT_EQ(result, OldResult()) << "RESULTFILE changed after a failure";
    if (layout() != Layout::kInPlace) {
      EXPECT_EQ(ReadFile(dir_ / "b.html"), basic_);
    }
    const std::string report = MaskAddress(run.standard_error);
    const std::string head = "Application Error\nException ";
    EXPECT_EQ(report.rfind(head, 0), 0u) << run.standard_error;
    const std::size_t kind_end = report.find(' ', head.size());
    const std::string kind = report.substr(head.size(), kind_end - head.size());
    EXPECT_TRUE(KindsFor(operation).count(kind)) << run.standard_error;
    const std::string module = " in module " + ToolFileName() + " at XXXXXXXX.\n";
    EXPECT_EQ(report.compare(kind_end, module.size(), module), 0) << run.standard_error;
    const std::string message = report.substr(std::min(report.size(), kind_end + module.size()));
    EXPECT_TRUE(message.size() > 1 &&
                MessagesFor(kind).count(message.substr(0, message.size() - 1)))
        << run.standard_error;
    return true;
  }

  TempDir dir_;
  TempDir counts_dir_;
  const std::string quotes_ = "the one quotation";
  const std::string basic_ = "<html>\n" + kMarker + "\n</html>\n";
  const std::string old_result_ = "the old page, which must survive\n";
  const std::string expected_ = "<html>\r\nthe one quotation\r\n</html>\r\n";
};

struct Injection {
  std::string errno_name;
  std::vector<std::string> environment;
};

// The ways each operation is made to fail: file operations with the
// errors a full or failing disk gives, allocations once and for good.
std::vector<Injection> InjectionsFor(const std::string& operation, long nth, bool sweep_errors) {
  const std::string call = "INJECT_CALL=" + operation;
  const std::string at = "INJECT_NTH=" + std::to_string(nth);
  if (operation == "malloc") {
    return {{"ENOMEM once", {call, at, "INJECT_ERRNO=12"}},
            {"ENOMEM from then on", {call, at, "INJECT_ERRNO=12", "INJECT_REPEAT=1"}}};
  }
  std::vector<std::pair<int, std::string>> errors = {{EIO, "EIO"}};
  if (sweep_errors) {
    errors = {{ENOSPC, "ENOSPC"}, {EIO, "EIO"}, {EDQUOT, "EDQUOT"}, {EACCES, "EACCES"}};
  }
  std::vector<Injection> injections;
  injections.reserve(errors.size());
  for (const auto& [error, name] : errors) {
    injections.push_back({name, {call, at, "INJECT_ERRNO=" + std::to_string(error)}});
  }
  return injections;
}

TEST_P(FaultInjectionTest, EveryFailingOperationGivesAReportOrTheExactResult) {
  const auto counts = CountCalls();
  ASSERT_FALSE(counts.empty()) << "the preloaded library did not run";
  int points = 0, failures = 0, successes = 0;
  for (const auto& [operation, count] : counts) {
    ASSERT_TRUE(kRules.count(operation)) << operation;
    for (long nth = 1; nth <= count; ++nth) {
      for (const Injection& injection : InjectionsFor(operation, nth, Succeeds())) {
        SCOPED_TRACE(operation + " #" + std::to_string(nth) + " fails with " +
                     injection.errno_name);
        ++points;
        const bool failed = CheckRun(Run(injection.environment), operation);
        failures += failed;
        successes += !failed;
      }
    }
  }
  std::cout << "[ fault points ] " << GetParam().name << ": " << points << " exercised, "
            << failures << " reported failures, " << successes << " finished\n";
  if (!UsagePath()) {
    EXPECT_GT(failures, 0);
  }
}

const Scenario kScenarios[] = {
    {"InPlace", Layout::kInPlace},
    {"SeparateResult", Layout::kSeparateResult},
    {"NoArguments", Layout::kNoArguments},
    {"Help", Layout::kHelp},
    {"MissingQuotes", Layout::kMissingQuotes},
    {"EmptyQuotes", Layout::kEmptyQuotes},
};

INSTANTIATE_TEST_SUITE_P(CommandLines, FaultInjectionTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// ------------------------------------------------- named operations

// One call of the tool, as the preloaded library traced it: the
// operation, the file it acted on (DEVICE:INODE; for a name, the
// directory that holds it) and the name it was given.
struct Call {
  std::string operation;
  std::string file;
  std::string name;
};

// A file's DEVICE:INODE, as the trace writes it.
std::string FileIdentity(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "(cannot stat " + path + ")";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

class FaultInjectionOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanPreloadIntoTool()) GTEST_SKIP() << "the calls of this build cannot be intercepted";
    WriteFile(dir_ / "q.txt", "Q");
    WriteFile(dir_ / "b.html", "<p>\n" + kMarker + "\n</p>\n");
    WriteFile(dir_ / "r.html", "old page\n");
  }

  RunResult Run(std::vector<std::string> environment, std::vector<std::string> wrapper = {}) {
    RunOptions options;
    options.environment = std::move(environment);
    options.environment.push_back(std::string("LD_PRELOAD=") + INSERTQUOTE_INJECT_LIBRARY);
    options.wrapper = std::move(wrapper);
    return RunProgram({dir_ / "q.txt", dir_ / "b.html", result_}, options);
  }

  // Runs with the calls traced into `calls`, in their order.
  RunResult RunTraced(std::vector<std::string> environment, std::vector<Call>& calls,
                      std::vector<std::string> wrapper = {}) {
    const std::string trace_path = trace_dir_ / "trace";
    std::filesystem::remove(trace_path);
    environment.push_back("INJECT_TRACE_FILE=" + trace_path);
    RunResult run = Run(std::move(environment), std::move(wrapper));
    calls.clear();
    std::ifstream in(trace_path);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      Call call;
      std::getline(fields, call.operation, '\t');
      std::getline(fields, call.file, '\t');
      std::getline(fields, call.name);
      calls.push_back(call);
    }
    EXPECT_FALSE(calls.empty()) << "the preloaded library traced nothing";
    return run;
  }

  // The operations of a run without faults, in their order.
  std::vector<std::string> Trace(std::vector<std::string> wrapper = {}) {
    std::vector<Call> calls;
    const RunResult run = RunTraced({}, calls, std::move(wrapper));
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const Call& call : calls) names.push_back(call.operation);
    return names;
  }

  // How often each operation ran in a run without faults.
  std::map<std::string, long> CountsInTrace() {
    std::map<std::string, long> counts;
    for (const std::string& name : Trace()) ++counts[name];
    return counts;
  }

  // Runs with a fault injected and checks that it failed as `kind` with
  // `message`, leaving RESULTFILE as it was and no file behind.
  void ExpectFailureKeepsTheOldPage(const std::vector<std::string>& injection,
                                    const std::string& kind, const std::string& message) {
    WriteFile(dir_ / "r.html", "old page\n");
    ExpectFailure(Run(injection), kind, message);
    EXPECT_EQ(ReadFile(dir_ / "r.html"), "old page\n");
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b.html", "q.txt", "r.html"}));
  }

  TempDir dir_;
  TempDir trace_dir_;
  std::string result_ = dir_ / "r.html";  // RESULTFILE as passed
};

// ------------------------------------------ the way into place, on disk

// Where the result goes: RESULTFILE itself, a new file, or through a
// link the link's target in another directory, whose directory is then
// the one that holds the new name.
struct FlushCase {
  const char* name;
  const char* result;      // RESULTFILE, in the test's directory
  const char* final_path;  // the file that gets the result
  bool exists;
};

const FlushCase kFlushCases[] = {
    {"ExistingFile", "r.html", "r.html", true},
    {"NewFile", "new.html", "new.html", false},
    {"LinkIntoAnotherDirectory", "link.html", "sub/page.html", true},
};

class FlushOrderTest : public FaultInjectionOrderTest,
                       public ::testing::WithParamInterface<FlushCase> {};

// A power cut after the run must find the new page whole: its bytes are
// flushed before it is renamed into place (and none written after), and
// the directory that holds its name is flushed after the rename, so that
// the rename itself is on disk.
TEST_P(FlushOrderTest, BytesBeforeTheRenameAndTheDirectoryAfterIt) {
  const FlushCase& c = GetParam();
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub/page.html", (dir_ / "link.html").c_str()), 0);
  if (c.exists) WriteFile(dir_ / c.final_path, "old page\n");
  result_ = dir_ / c.result;
  std::vector<Call> calls;
  const RunResult run = RunTraced({}, calls);
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  ASSERT_EQ(ReadFile(dir_ / c.final_path), "<p>\r\nQ\r\n</p>\r\n");
  // The renamed file keeps its inode: the page now in place is the file
  // that was written and flushed under the temporary name.
  const std::string page = FileIdentity(dir_ / c.final_path);
  const std::string directory =
      FileIdentity(std::filesystem::path(dir_ / c.final_path).parent_path().string());
  const auto is = [](const char* operation, const std::string& file) {
    return [=](const Call& call) { return call.operation == operation && call.file == file; };
  };

  const auto rename = std::find_if(calls.begin(), calls.end(), is("rename", directory));
  ASSERT_NE(rename, calls.end()) << "the result was not renamed into its directory";
  const auto flushed = std::find_if(calls.begin(), rename, is("fsync-file", page));
  EXPECT_NE(flushed, rename) << "the new page is not flushed before the rename";
  if (flushed != rename) {
    EXPECT_EQ(std::find_if(flushed, rename, is("write", page)), rename)
        << "the new page is written after its flush";
  }
  EXPECT_NE(std::find_if(rename, calls.end(), is("fsync-directory", directory)), calls.end())
      << "the directory is not flushed after the rename";
}

INSTANTIATE_TEST_SUITE_P(Targets, FlushOrderTest, ::testing::ValuesIn(kFlushCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(FaultInjectionOrderTest, FailingFlushOfTheResultKeepsTheOldPage) {
  ExpectFailureKeepsTheOldPage({"INJECT_CALL=fsync-file", "INJECT_NTH=1", "INJECT_ERRNO=5"},
                               "EWriteError", "Stream write error.");
}

// The temporary file's name is drawn at random; a name that is taken
// (left by a killed run, or just made by a concurrent one) means another
// draw, never a failure and never the same name again.
TEST_F(FaultInjectionOrderTest, TakenTemporaryNameIsDrawnAgain) {
  const std::string prefix = ".r.html.insertquote-";
  for (const int taken : {1, 2, 10}) {
    SCOPED_TRACE(std::to_string(taken) + " names taken");
    WriteFile(dir_ / "r.html", "old page\n");
    std::vector<Call> calls;
    const RunResult run =
        RunTraced({"INJECT_CALL=open-exclusive", "INJECT_TIMES=" + std::to_string(taken),
                   "INJECT_ERRNO=" + std::to_string(EEXIST)},
                  calls);
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(ReadFile(dir_ / "r.html"), "<p>\r\nQ\r\n</p>\r\n");
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b.html", "q.txt", "r.html"}));
    std::set<std::string> names;
    int attempts = 0;
    for (const Call& call : calls) {
      if (call.operation != "open-exclusive") continue;
      ++attempts;
      names.insert(call.name);
      EXPECT_EQ(call.file, FileIdentity(dir_.path().string())) << "created in another directory";
      EXPECT_EQ(call.name.rfind(prefix, 0), 0u) << call.name;
      EXPECT_EQ(call.name.size(), prefix.size() + 6) << call.name;
    }
    EXPECT_EQ(attempts, taken + 1);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(attempts)) << "a taken name was tried again";
  }
}

// A tool that never finds a free name gives up, and says so.
TEST_F(FaultInjectionOrderTest, NoFreeTemporaryNameIsACreateError) {
  ExpectFailureKeepsTheOldPage(
      {"INJECT_CALL=open-exclusive", "INJECT_REPEAT=1", "INJECT_ERRNO=" + std::to_string(EEXIST)},
      "EFCreateError", "Cannot create file " + (dir_ / "r.html") + ".");
}

// A target that cannot be renamed over, being a mount point of its own
// (EBUSY), or on a file system that refuses the rename as a move between
// devices (EXDEV), is written in place: the same file (any other name of
// it sees the new page too), with none of its old bytes left, whether
// the new page is shorter or longer, and no temporary file left behind.
struct RefusedRename {
  const char* name;
  int error;
};

class RefusedRenameTest : public FaultInjectionOrderTest,
                          public ::testing::WithParamInterface<RefusedRename> {};

TEST_P(RefusedRenameTest, TargetIsWrittenInPlace) {
  std::string long_page, long_result;
  for (int i = 0; long_page.size() < 300000; ++i) {
    const std::string line = "<p>line " + std::to_string(i) + "</p>";
    long_page += line + "\n";
    long_result += line + "\r\n";
  }
  const struct {
    std::string old_content, page, result;
  } pages[] = {
      {std::string(10000, 'o') + "\n", "b\n", "b\r\nQ\r\n"},
      {"old\n", long_page + kMarker + "\n", long_result + "Q\r\n"},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE("old page of " + std::to_string(p.old_content.size()) + " bytes, new of " +
                 std::to_string(p.result.size()));
    WriteFile(dir_ / "r.html", p.old_content);
    WriteFile(dir_ / "b.html", p.page);
    const std::string before = FileIdentity(dir_ / "r.html");
    const RunResult run =
        Run({"INJECT_CALL=rename", "INJECT_ERRNO=" + std::to_string(GetParam().error)});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_SAME_BYTES(ReadFile(dir_ / "r.html"), p.result);
    EXPECT_EQ(FileIdentity(dir_ / "r.html"), before) << "not written into the same file";
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b.html", "q.txt", "r.html"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, RefusedRenameTest,
                         ::testing::Values(RefusedRename{"MountPoint", EBUSY},
                                           RefusedRename{"CrossDevice", EXDEV}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// ------------------------------------------------------ other orders

// Helper threads pay only for large files: a page and a quotation are
// done by the one thread.
TEST_F(FaultInjectionOrderTest, SmallRunStartsNoThread) {
  EXPECT_EQ(CountsInTrace()["thread"], 0);
  EXPECT_EQ(ReadFile(dir_ / "r.html"), "<p>\r\nQ\r\n</p>\r\n");
}

// A signal that arrives during a call makes it fail with EINTR; the call
// is then simply made again, and the run ends as if nothing happened.
TEST_F(FaultInjectionOrderTest, InterruptedCallsAreResumed) {
  std::map<std::string, long> counts = CountsInTrace();
  int points = 0;
  for (const std::string operation : {"open", "read", "write"}) {
    ASSERT_GT(counts[operation], 0) << operation;
    for (long nth = 1; nth <= counts[operation]; ++nth) {
      SCOPED_TRACE(operation + " #" + std::to_string(nth) + " interrupted");
      WriteFile(dir_ / "r.html", "old page\n");
      const RunResult run = Run({"INJECT_CALL=" + operation, "INJECT_NTH=" + std::to_string(nth),
                                 "INJECT_ERRNO=" + std::to_string(EINTR)});
      EXPECT_EQ(run.exit_status, 0) << run.standard_error;
      EXPECT_EQ(ReadFile(dir_ / "r.html"), "<p>\r\nQ\r\n</p>\r\n");
      ++points;
    }
  }
  EXPECT_GE(points, 3);
}

// A disk that fails part-way through a template: every read from the
// Nth on fails, after N-1 that delivered data.
TEST_F(FaultInjectionOrderTest, ReadErrorAfterSuccessfulReads) {
  std::string page = "<html>\n";
  while (page.size() < (1u << 20)) page += "<p>a line of the page</p>\n";
  WriteFile(dir_ / "b.html", page + kMarker + "\n</html>\n");
  std::map<std::string, long> counts = CountsInTrace();
  // One read for the quotes and its end, then several for the template.
  ASSERT_GE(counts["read"], 5);
  for (long nth = 3; nth < counts["read"]; ++nth) {
    SCOPED_TRACE("reads fail from #" + std::to_string(nth));
    ExpectFailureKeepsTheOldPage({"INJECT_CALL=read", "INJECT_NTH=" + std::to_string(nth),
                                  "INJECT_REPEAT=1", "INJECT_ERRNO=5"},
                                 "EReadError", "Stream read error.");
  }
}

// ------------------------------------------- a result written by a thread

// A result of more than 16 MiB is written, past its first 16 MiB, by a
// second thread while the template is still being read. Its write
// failures must be reported all the same, and a tool that cannot start
// the thread must write everything itself.
class LargeResultFaultTest : public FaultInjectionOrderTest {
 protected:
  void SetUp() override {
    FaultInjectionOrderTest::SetUp();
    if (IsSkipped()) return;
    std::string page;
    for (int i = 0; page.size() < (17u << 20); ++i) {
      const std::string line = "<p>line " + std::to_string(i) + " of a long page</p>";
      page += line + "\n";
      expected_ += line + "\r\n";
    }
    WriteFile(dir_ / "b.html", page + kMarker + "\n");
    expected_ += "Q\r\n";
  }

  std::string expected_;
};

TEST_F(LargeResultFaultTest, EveryFailingWriteIsReportedAndKeepsTheOldPage) {
  std::map<std::string, long> counts = CountsInTrace();
  EXPECT_SAME_BYTES(ReadFile(dir_ / "r.html"), expected_);
  EXPECT_EQ(counts["thread"], 1) << "the result was not handed to a second thread";
  ASSERT_GE(counts["write"], 8);
  for (long nth = 1; nth <= counts["write"]; ++nth) {
    // A full disk and a failing one, in turn.
    const int error = nth % 2 == 0 ? ENOSPC : EIO;
    SCOPED_TRACE("write #" + std::to_string(nth) + " fails with errno " + std::to_string(error));
    ExpectFailureKeepsTheOldPage({"INJECT_CALL=write", "INJECT_NTH=" + std::to_string(nth),
                                  "INJECT_ERRNO=" + std::to_string(error)},
                                 "EWriteError", "Stream write error.");
  }
}

// On one processor a second thread would only take turns with the first.
TEST_F(LargeResultFaultTest, OneProcessorMeansOneThread) {
  if (!HaveProgram("taskset")) GTEST_SKIP() << "taskset is not installed";
  const std::vector<std::string> trace = Trace({"taskset", "-c", "0"});
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "thread"), 0);
  EXPECT_SAME_BYTES(ReadFile(dir_ / "r.html"), expected_);
}

TEST_F(LargeResultFaultTest, ResultIsExactWhenNoThreadCanBeStarted) {
  const RunResult run = Run({"INJECT_CALL=thread", "INJECT_NTH=1"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  EXPECT_SAME_BYTES(ReadFile(dir_ / "r.html"), expected_);
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b.html", "q.txt", "r.html"}));
}

// A quotes file of more than 8 MiB is read ahead by a second thread: a read
// error part-way is still reported, and without the thread the same line
// is drawn.
class LargeQuotesFaultTest : public FaultInjectionOrderTest {
 protected:
  void SetUp() override {
    FaultInjectionOrderTest::SetUp();
    if (IsSkipped()) return;
    std::string quotes;
    for (int i = 0; quotes.size() < (9u << 20); ++i) {
      quotes += "quotation number " + std::to_string(i) + "\n";
    }
    WriteFile(dir_ / "q.txt", quotes);
  }
};

TEST_F(LargeQuotesFaultTest, ReadErrorPartWayIsReported) {
  std::map<std::string, long> counts = CountsInTrace();
  EXPECT_EQ(counts["thread"], 1) << "the quotes were not read ahead";
  ASSERT_GE(counts["read"], 8);
  for (long nth = 1; nth <= counts["read"]; ++nth) {
    SCOPED_TRACE("reads fail from #" + std::to_string(nth));
    ExpectFailureKeepsTheOldPage({"INJECT_CALL=read", "INJECT_NTH=" + std::to_string(nth),
                                  "INJECT_REPEAT=1", "INJECT_ERRNO=5"},
                                 "EReadError", "Stream read error.");
  }
}

TEST_F(LargeQuotesFaultTest, SameLineIsDrawnWithoutTheThread) {
  const std::string seed = "SOURCE_DATE_EPOCH=1773531000";
  RunResult run = Run({seed});
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  const std::string with_thread = ReadFile(dir_ / "r.html");
  EXPECT_NE(with_thread.find("quotation number "), std::string::npos) << with_thread;
  run = Run({seed, "INJECT_CALL=thread", "INJECT_NTH=1"});
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ReadFile(dir_ / "r.html"), with_thread);
}

}  // namespace
}  // namespace insertquote::test
