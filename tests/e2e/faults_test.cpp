// Makes each system call on the tool's way fail in turn (through a
// preloaded library) and checks that every run either finishes with the
// exact result or fails with the right report, and that RESULTFILE is then
// exactly as it was, with no temporary file left and the inputs unchanged.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/expectations.h"
#include "support/run_program.h"
#include "support/test_files.h"

namespace insertquote::test {
namespace {

const std::string kMarker = "<!-- QUOTE HERE -->";

bool CanPreload() {
#if defined(INSERTQUOTE_STATIC_PROGRAM) || defined(__SANITIZE_ADDRESS__)
  return false;  // a static program, or one whose sanitizer wraps the calls first
#else
  return std::getenv("INSERTQUOTE_TEST_WRAPPER") == nullptr;
#endif
}

// What a failing call may end in: the report kinds allowed, and whether the
// tool can do without the call (the run then succeeds).
enum class Optional { kNever, kLastCall, kAlways };
struct CallRule {
  std::set<std::string> kinds;
  Optional optional;
};

// The last openat and fsync flush the directory after the rename: the result
// is in place by then, and not every file system can flush a directory. The
// stat of RESULTFILE only sorts out what kind of file it is; a failure there
// leaves the decision to the checks that follow it.
const std::map<std::string, CallRule> kRules = {
    {"open", {{"EFOpenError", "EFCreateError"}, Optional::kNever}},
    {"openat", {{"EFOpenError", "EFCreateError"}, Optional::kLastCall}},
    {"readlinkat", {{"EFCreateError"}, Optional::kNever}},
    {"fstatat", {{"EFCreateError"}, Optional::kNever}},
    {"renameat", {{"EFCreateError"}, Optional::kNever}},
    {"unlinkat", {{}, Optional::kAlways}},
    {"read", {{"EReadError"}, Optional::kNever}},
    {"write", {{"EWriteError"}, Optional::kNever}},
    {"fsync", {{"EWriteError"}, Optional::kLastCall}},
    {"rename", {{"EFCreateError"}, Optional::kNever}},
    {"fchmod", {{"EFCreateError"}, Optional::kNever}},
    {"fchown", {{}, Optional::kAlways}},
    {"close", {{}, Optional::kAlways}},
    {"mkostemp", {{"EFCreateError"}, Optional::kNever}},
    {"unlink", {{}, Optional::kAlways}},
    {"stat", {{"EFCreateError"}, Optional::kAlways}},
    {"fstat", {{"EFOpenError", "EFCreateError"}, Optional::kNever}},
};

struct Setup {
  bool in_place;
  std::string name;
};

class FaultInjectionTest : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    if (!CanPreload()) GTEST_SKIP() << "the calls of this build cannot be intercepted";
    quotes_ = "the one quotation";
    basic_ = "<html>\n" + kMarker + "\n</html>\n";
    old_result_ = "the old page, which must survive\n";
    expected_ = "<html>\r\nthe one quotation\r\n</html>\r\n";
  }

  // Lays out the files afresh and returns the arguments.
  std::vector<std::string> Prepare() {
    for (const auto& name : dir_.Entries()) std::filesystem::remove(dir_.path() / name);
    WriteFile(dir_ / "q.txt", quotes_);
    WriteFile(dir_ / "b.html", basic_);
    if (GetParam().in_place) return {dir_ / "q.txt", dir_ / "b.html", dir_ / "b.html"};
    WriteFile(dir_ / "r.html", old_result_);
    return {dir_ / "q.txt", dir_ / "b.html", dir_ / "r.html"};
  }

  // The messages each kind may carry here: paths exactly as passed.
  std::set<std::string> MessagesFor(const std::string& kind) const {
    if (kind == "EFOpenError") {
      return {"Cannot open file " + (dir_ / "q.txt") + ".",
              "Cannot open file " + (dir_ / "b.html") + "."};
    }
    if (kind == "EFCreateError") return {"Cannot create file " + ResultPath() + "."};
    if (kind == "EReadError") return {"Stream read error."};
    if (kind == "EWriteError") return {"Stream write error."};
    return {};
  }

  // The report's third line: the message.
  static std::string MessageLine(const std::string& report) {
    const std::size_t second = report.find('\n', report.find('\n') + 1);
    if (second == std::string::npos) return "";
    return report.substr(second + 1, report.find('\n', second + 1) - second - 1);
  }

  std::string ResultPath() const { return dir_ / (GetParam().in_place ? "b.html" : "r.html"); }
  std::string OldResult() const { return GetParam().in_place ? basic_ : old_result_; }

  RunResult Run(const std::vector<std::string>& environment) {
    RunOptions options;
    options.environment = environment;
    options.environment.push_back(std::string("LD_PRELOAD=") + INSERTQUOTE_INJECT_LIBRARY);
    return RunProgram(Prepare(), options);
  }

  std::map<std::string, long> CountCalls() {
    const std::string counts_path = counts_dir_ / "counts";
    const RunResult run = Run({"INJECT_COUNT_FILE=" + counts_path});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    std::map<std::string, long> counts;
    std::ifstream in(counts_path);
    std::string name;
    long count;
    while (in >> name >> count) counts[name] = count;
    return counts;
  }

  TempDir dir_;
  TempDir counts_dir_;
  std::string quotes_, basic_, old_result_, expected_;
};

TEST_P(FaultInjectionTest, EveryFailingCallLeavesOldOrNewResult) {
  const auto counts = CountCalls();
  ASSERT_FALSE(counts.empty()) << "the preloaded library did not run";
  const std::vector<std::pair<int, std::string>> errors = {
      {ENOSPC, "ENOSPC"}, {EIO, "EIO"}, {EDQUOT, "EDQUOT"}, {EACCES, "EACCES"}};
  int points = 0, failures = 0, successes = 0;
  for (const auto& [call, count] : counts) {
    ASSERT_TRUE(kRules.count(call)) << call;
    const CallRule& rule = kRules.at(call);
    for (long nth = 1; nth <= count; ++nth) {
      for (const auto& [error, error_name] : errors) {
        SCOPED_TRACE(call + " #" + std::to_string(nth) + " fails with " + error_name);
        ++points;
        const RunResult run = Run({"INJECT_CALL=" + call, "INJECT_NTH=" + std::to_string(nth),
                                   "INJECT_ERRNO=" + std::to_string(error)});
        const std::string result = ReadFile(ResultPath());
        EXPECT_EQ(ReadFile(dir_ / "q.txt"), quotes_);
        if (run.exit_status == 0) {
          ++successes;
          const bool optional = rule.optional == Optional::kAlways ||
                                (rule.optional == Optional::kLastCall && nth == count);
          EXPECT_TRUE(optional) << "the failure went unnoticed";
          EXPECT_EQ(result, expected_);
        } else {
          ++failures;
          EXPECT_EQ(run.exit_status, 1);
          EXPECT_EQ(result, OldResult()) << "RESULTFILE changed after a failure";
          if (!GetParam().in_place) {
            EXPECT_EQ(ReadFile(dir_ / "b.html"), basic_);
          }
          const std::size_t kind_at = run.standard_error.find("Exception ");
          ASSERT_NE(kind_at, std::string::npos) << run.standard_error;
          const std::string kind = run.standard_error.substr(
              kind_at + 10, run.standard_error.find(' ', kind_at + 10) - kind_at - 10);
          EXPECT_TRUE(rule.kinds.count(kind)) << run.standard_error;
          EXPECT_TRUE(MessagesFor(kind).count(MessageLine(run.standard_error)))
              << run.standard_error;
        }
        const auto entries = dir_.Entries();
        EXPECT_EQ(entries.size(), GetParam().in_place ? 2u : 3u) << "a temporary file was left";
      }
    }
  }
  std::cout << "[ fault points ] " << GetParam().name << ": " << points << " exercised, "
            << failures << " reported failures, " << successes
            << " finished (optional calls)\n";
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Results, FaultInjectionTest,
                         ::testing::Values(Setup{true, "InPlace"}, Setup{false, "SeparateResult"}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace insertquote::test
