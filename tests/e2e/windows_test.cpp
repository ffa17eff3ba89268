// End-to-end cases of the Windows program: its own command-line splitting
// seen through literal command lines, standard handles, exclusive opening,
// file attributes and devices.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/expectations.h"
#include "support/constants.h"
#include "support/run_program.h"
#include "support/run_program_windows.h"
#include "support/same_bytes.h"
#include "support/test_files.h"
#include "support/tool_test.h"

namespace insertquote::test {
namespace {

class WindowsToolTest : public ToolTest {
 protected:
  std::string Tool() const { return std::string(1, '"').append(ToolPath()).append(1, '"'); }
};

// Holds a file open without sharing, as another program might.
class HeldOpen {
 public:
  HeldOpen(const std::string& path, DWORD access)
      : handle_(CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HeldOpen() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// ------------------------------------------------------------ command line

TEST_F(WindowsToolTest, EmptyPairAmongThreeWordsIsNoArgument) {
  const RunResult run = RunCommandLine(Tool() + " " + Write("q.txt", "Q") + " \"\" " +
                                       Write("b.html", kMarker) + " " + Path("r.html"));
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r.html"), "Q\r\n");
}

TEST_F(WindowsToolTest, QuotedPathWithBlanksIsOneArgument) {
  std::filesystem::create_directory(dir_.path() / "with blanks");
  Write("with blanks\\q.txt", "Q");
  const RunResult run = RunCommandLine(Tool() + " \"" + Path("with blanks\\q.txt") + "\" " +
                                       Write("b", "b") + " " + Path("r.html"));
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r.html"), "b\r\nQ\r\n");
}

TEST_F(WindowsToolTest, QuoteOpenedMidWordRunsOnToTheNextBlank) {
  std::filesystem::create_directory(dir_.path() / "with blanks");
  Write("with blanks\\q.txt", "Q");
  const RunResult run = RunCommandLine(Tool() + " " + Path("\"with blanks\"\\q.txt") + " " +
                                       Write("b", "b") + " " + Path("r.html"));
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r.html"), "b\r\nQ\r\n");
}

TEST_F(WindowsToolTest, UnclosedQuoteTakesTheRestOfTheLine) {
  const RunResult run = RunCommandLine(Tool() + " " + Write("q.txt", "Q") + " " + Write("b", "b") +
                                       " \"" + Path("r  file.html"));
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r  file.html"), "b\r\nQ\r\n");
}

TEST_F(WindowsToolTest, EmptyPairWithTwoWordsGivesTheUsage) {
  const RunResult run = RunCommandLine(Tool() + " a \"\" b");
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.standard_output, Usage());
}

// -------------------------------------------------------- standard handles

TEST_F(WindowsToolTest, NoStandardOutputHandleAtAll) {
  RunOptions options;
  options.close_standard_output = true;
  const RunResult run = RunProgram({}, options);
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.standard_error, "");
}

// -------------------------------------------------------- exclusive opening

TEST_F(WindowsToolTest, QuotesHeldOpenByAnotherProgramCannotBeOpened) {
  Write("q.txt", "Q");
  HeldOpen holder(Path("q.txt"), GENERIC_READ);
  ASSERT_TRUE(holder.ok());
  const RunResult run = RunProgram({Path("q.txt"), Write("b", "b"), Path("r.html")});
  ExpectFailure(run, "EFOpenError", "Cannot open file " + Path("q.txt") + ".");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "q.txt"}));
}

TEST_F(WindowsToolTest, ResultHeldOpenByAnotherProgramIsNotReplaced) {
  Write("r.html", "old");
  {
    HeldOpen holder(Path("r.html"), GENERIC_READ);
    ASSERT_TRUE(holder.ok());
    const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("r.html")});
    ExpectFailure(run, "EFCreateError", "Cannot create file " + Path("r.html") + ".");
  }
  EXPECT_EQ(Read("r.html"), "old");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "q.txt", "r.html"}));
}

// -------------------------------------------------------------- attributes

TEST_F(WindowsToolTest, HiddenResultStaysHidden) {
  Write("r.html", "old");
  ASSERT_TRUE(
      SetFileAttributesA(Path("r.html").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("r.html")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r.html"), "b\r\nQ\r\n");
  const DWORD attributes = GetFileAttributesA(Path("r.html").c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(WindowsToolTest, ReadOnlyResultIsNotReplaced) {
  Write("r.html", "old");
  ASSERT_TRUE(SetFileAttributesA(Path("r.html").c_str(), FILE_ATTRIBUTE_READONLY));
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), Path("r.html")});
  SetFileAttributesA(Path("r.html").c_str(), FILE_ATTRIBUTE_NORMAL);
  ExpectFailure(run, "EFCreateError", "Cannot create file " + Path("r.html") + ".");
  EXPECT_EQ(Read("r.html"), "old");
}

// A device ignores share modes on Windows, and other programs keep the
// null device open all the time (as the standard input of every run here
// that has none, or as their own output): the tool writes to it whoever
// holds it, however they opened it.
struct NulHolder {
  const char* name;
  DWORD access;  // 0: nobody holds it
  DWORD share;
};

class NulDeviceTest : public WindowsToolTest, public ::testing::WithParamInterface<NulHolder> {};

TEST_P(NulDeviceTest, AsResultIsWrittenDirectlyWhoeverHoldsIt) {
  const NulHolder holder = GetParam();
  SECURITY_ATTRIBUTES no_inherit = {sizeof no_inherit, nullptr, FALSE};
  const HANDLE held = holder.access == 0 ? INVALID_HANDLE_VALUE
                                         : CreateFileA("NUL", holder.access, holder.share,
                                                       &no_inherit, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(holder.access == 0 || held != INVALID_HANDLE_VALUE);
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), "NUL"});
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "q.txt"}));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
INSTANTIATE_TEST_SUITE_P(Holders, NulDeviceTest,
                         ::testing::Values(NulHolder{"Nobody", 0, 0},
                                           NulHolder{"SharedWriter", GENERIC_WRITE, kShareAll},
                                           NulHolder{"ExclusiveWriter", GENERIC_WRITE, 0}),
                         [](const ::testing::TestParamInfo<NulHolder>& param_info) {
                           return std::string(param_info.param.name);
                         });
// Windows has no name for a redirected standard handle (no /dev/stdout):
// CON and CONOUT$ are the console, and the windowed program has none. They
// fail as RESULTFILE, with nothing written to the redirected output either.
class ConsoleNameTest : public WindowsToolTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(ConsoleNameTest, AsResultFailsAndWritesNothing) {
  const std::string name = GetParam();
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b", "b"), name});
  ExpectFailure(run, "EFCreateError", "Cannot create file " + name + ".");
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b", "q.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Names, ConsoleNameTest, ::testing::Values("CON", "CONOUT$"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param[3] == 0 ? "Con" : "ConOut");
                         });

// ------------------------------------------------------------ large pages

// Runs of LF lines around a run of CR LF lines, 184 KiB in all: the window
// of LF lines after the CR LF run once went past the end of the rewriter's
// buffer. The 64-bit program then died; the 32-bit one wrote the right page
// and exited 0 with its heap overrun, which only wine's heap checks report
// (the test harness fails a run that they find corrupt).
TEST_F(WindowsToolTest, CrLfRunBetweenLongLfRunsGivesTheExactPage) {
  std::string page;
  std::string expected;
  const auto lines = [&](const std::string& line, const std::string& end, int count) {
    for (int i = 0; i < count; ++i) {
      page += line + end;
      expected += line + "\r\n";
    }
  };
  lines("a", "\n", 83968);
  lines("ab", "\r\n", 2048);
  lines("a", "\n", 6144);
  lines("end", "\n", 1);
  expected += "Q1\r\n";  // no marker: the quotation is appended
  const RunResult run = RunProgram({Write("q.txt", "Q1\n"), Write("b.html", page), Path("r.html")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  EXPECT_SAME_BYTES(Read("r.html"), expected);
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b.html", "q.txt", "r.html"}));
}

// ------------------------------------------------- paths beyond the code page

// The manifest asks for UTF-8 as the code page of the program's byte-string
// calls: a path in any script then reaches the program whole, and its report
// names it in UTF-8.
class UnicodePathTest : public WindowsToolTest {
 protected:
  // The Greek name, as UTF-8 bytes and as the wide path of the file.
  const std::string name_ = "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.txt";
  std::filesystem::path WidePath() const { return dir_.path() / WideFromUtf8(name_); }
  std::wstring WideToolLine(const std::string& basic, const std::string& result) const {
    return WideFromUtf8(Tool()) + L" \"" + WidePath().wstring() + L"\" \"" +
           WideFromUtf8(Path(basic)) + L"\" \"" + WideFromUtf8(Path(result)) + L"\"";
  }
};

TEST_F(UnicodePathTest, GreekQuotesFileIsRead) {
  {
    std::ofstream quotes(WidePath(), std::ios::binary);
    quotes << "Q";
  }
  Write("b", "b");
  const RunResult run = RunWideCommandLine(WideToolLine("b", "r.html"));
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r.html"), "b\r\nQ\r\n");
}

TEST_F(UnicodePathTest, MissingGreekQuotesFileIsNamedInUtf8) {
  Write("b", "b");
  const RunResult run = RunWideCommandLine(WideToolLine("b", "r.html"));
  const std::string utf8_path = Path("") + name_;
  ExpectFailure(run, "EFOpenError", "Cannot open file " + utf8_path + ".");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace insertquote::test
