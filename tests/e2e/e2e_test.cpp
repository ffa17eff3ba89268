// Runs the built tool as a user would: real files in a temporary
// directory, checking exact bytes, exit status and standard error.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/expectations.h"
#include "support/constants.h"
#include "support/run_program.h"
#include "support/same_bytes.h"
#include "support/test_files.h"
#include "support/tool_test.h"

namespace insertquote::test {
namespace {

using namespace std::string_literals;

// ------------------------------------------------------------------ usage

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  int exit_status;
};

const UsageCase kUsageCases[] = {
    {"NoArguments", {}, 2},
    {"OneArgument", {"q.txt"}, 2},
    {"TwoArguments", {"q.txt", "b.html"}, 2},
    {"FourArguments", {"q.txt", "b.html", "r.html", "x"}, 2},
    {"EmptyArgumentsDoNotCount", {"q.txt", "", "b.html", ""}, 2},
    {"EmptyArgumentsAmongFour", {"", "a", "b", "c", "d"}, 2},
    {"HelpIsARequest", {"--help"}, 0},
    {"ShortHelpIsARequest", {"-h"}, 0},
    {"VersionIsARequest", {"--version"}, 0},
    {"HelpWithOthersIsAMistake", {"--help", "x"}, 2},
};

class UsageTest : public ToolTest, public ::testing::WithParamInterface<UsageCase> {};

// Both input files are written before the run, so that the final listing shows that the tool
// created no file and removed none, whatever the arguments.
TEST_P(UsageTest, WritesUsageAndTouchesNoFile) {
  Write("q.txt", "quote\n");
  Write("b.html", "basic\n");
  // Names point into the test's directory, so that any file the tool
  // created would show; options and empty arguments stay as they are.
  std::vector<std::string> arguments;
  for (const auto& a : GetParam().arguments) {
    // Relative names become paths in the test's directory: "q.txt" becomes Path("q.txt"), while
    // "--help" and "" are passed as they are.
    arguments.push_back(a.empty() || a[0] == '-' ? a : Path(a));
  }
  const RunResult run = RunProgram(arguments);
  EXPECT_EQ(run.exit_status, GetParam().exit_status);
  // The usage text goes to standard output in every case, both for a request (status 0) and for a
  // wrong count (status 2), and standard error stays empty.
  EXPECT_EQ(run.standard_output, Usage());
  EXPECT_EQ(run.standard_error, "");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b.html", "q.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Counts, UsageTest, ::testing::ValuesIn(kUsageCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The empty argument is dropped, which leaves quotes, template and result. The template is the
// marker alone, so its one line becomes the quotation followed by CR LF.
TEST_F(ToolTest, EmptyArgumentAmongThreeLeavesThreeForTheRun) {
  const RunResult run =
      RunProgram({Write("q.txt", "Q"), "", Write("b.html", kMarker), Path("r.html")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("r.html"), "Q\r\n");
}

// ---------------------------------------------------------- finished runs

// A real page: the word "Quote" in its title and heading, on the same line
// as the marker, does not hide the marker.
TEST_F(ToolTest, PageAboutQuotesGetsTheQuotationAtItsMarker) {
  // The title line has no marker and is kept as it is. The body line holds the marker and is
  // replaced whole, text around the marker included. The quotation's own LF is not carried over;
  // only CR LF follows it.
  const RunResult run = RunProgram({Write("q.txt", "Be yourself.\n"),
                                    Write("b.html",
                                          "<html><head><title>Quote of the Day</title></head>\n"
                                          "<body><h1>Quote</h1><p>Today's Quote: " +
                                              kMarker + "</p>\n</body></html>\n"),
                                    Path("r.html")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(
      Read("r.html"),
      "<html><head><title>Quote of the Day</title></head>\r\nBe yourself.\r\n</body></html>\r\n");
}

TEST_F(ToolTest, ReplacesEveryMarkerLineWithCrLfAfterEveryLine) {
  // The template's line ends are LF, lone CR, CR LF, LF and none at the end. Each becomes CR LF,
  // and each of the two marker lines becomes the quotation.
  const RunResult run = RunProgram(
      {Write("q.txt", "Be yourself.\n"),
       Write("b.html", "<html>\n<p>" + kMarker + "</p>\r<b>\r\n" + kMarker + "\n</html>"),
       Path("r.html")});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error, "");
  EXPECT_EQ(Read("r.html"), "<html>\r\nBe yourself.\r\n<b>\r\nBe yourself.\r\n</html>\r\n");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"b.html", "q.txt", "r.html"}));
}

// The "s" literal keeps the NUL inside the template. With no marker line, the quotation is added
// as the last line. The non-ASCII bytes, the trailing space and tab, and the NUL all pass
// unchanged.
TEST_F(ToolTest, AppendsWhenNoLineCarriesTheMarker) {
  const RunResult run =
      RunProgram({Write("q.txt", "\xE2\x80\x9CQ\xE2\x80\x9D \t\r\n"),
                  Write("b.html", "\xEF\xBB\xBFhead \t\n\0tail"s), Path("r.html")});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(Read("r.html"),
            "\xEF\xBB\xBFhead \t\r\n\0tail\r\n"s + "\xE2\x80\x9CQ\xE2\x80\x9D \t\r\n");
}

// An empty template has no lines at all, so the result is the appended quotation alone.
TEST_F(ToolTest, EmptyTemplateGivesTheQuotationAlone) {
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b.html", ""), Path("r.html")});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(Read("r.html"), "Q\r\n");
}

// The quotes file has five lines, one of them empty, ended by CR LF, lone CR, LF, LF and nothing.
// Each run must produce exactly one of them plus CR LF.
TEST_F(ToolTest, QuotationIsOneOfTheQuotesLines) {
  const std::set<std::string> lines = {"alpha", "beta", "gamma", "", "delta"};
  Write("q.txt", "alpha\r\nbeta\rgamma\n\ndelta");
  Write("b.html", kMarker + "\n");
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(RunProgram({Path("q.txt"), Path("b.html"), Path("r.html")}).exit_status, 0);
    const std::string result = Read("r.html");
    ASSERT_GE(result.size(), 2u);
    EXPECT_EQ(result.substr(result.size() - 2), "\r\n");
    EXPECT_EQ(lines.count(result.substr(0, result.size() - 2)), 1u) << result;
  }
}

// Template and result are the same path. The file ends up holding the rewritten page, and no other
// file is left in the directory.
TEST_F(ToolTest, UpdatesTheTemplateInPlace) {
  Write("page.html", "<p>\n" + kMarker + "\n</p>\n");
  const RunResult run = RunProgram({Write("q.txt", "Q"), Path("page.html"), Path("page.html")});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(Read("page.html"), "<p>\r\nQ\r\n</p>\r\n");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"page.html", "q.txt"}));
}

// The shared file has no marker, so its only line appears twice: once as the template line and
// once as the appended quotation.
TEST_F(ToolTest, QuotesAndTemplateMayBeOneFile) {
  Write("both.txt", "only line");
  const RunResult run = RunProgram({Path("both.txt"), Path("both.txt"), Path("r.txt")});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(Read("r.txt"), "only line\r\nonly line\r\n");
}

// The quotes file is read before the result replaces it, so its old line "Q" still appears as the
// quotation.
TEST_F(ToolTest, ResultMayReplaceTheQuotesFile) {
  const RunResult run = RunProgram({Write("q.txt", "Q\n"), Write("b.html", "x\n"), Path("q.txt")});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(Read("q.txt"), "x\r\nQ\r\n");
}

// The old 100000-byte result is replaced whole. Nothing of its tail survives after the short new
// content.
TEST_F(ToolTest, ReplacesAnExistingResult) {
  Write("r.html", std::string(100000, 'o'));
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b.html", "b"), Path("r.html")});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(Read("r.html"), "b\r\nQ\r\n");
}

TEST_F(ToolTest, LargeTemplateStreamsThroughUnchanged) {
  std::string basic, expected;
  for (int i = 0; i < 200000; ++i) {
    const std::string line = "<tr><td>row " + std::to_string(i) + "</td></tr>";
    // Line ends cycle through LF, CR LF and lone CR. All of them become CR LF.
    basic += line + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r");
    expected += line + "\r\n";
    // A marker line is inserted after row 123455 only, so the result has exactly one quotation, in
    // the middle of the page.
    if (i == 123455) {
      basic += "<td>" + kMarker + "</td>\n";
      expected += "Q\r\n";
    }
  }
  const RunResult run = RunProgram({Write("q.txt", "Q"), Write("b.html", basic), Path("r.html")});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_SAME_BYTES(Read("r.html"), expected);
}

// --------------------------------------------------------------- failures

// One failing run: the files as they are before it (a name whose content
// is nullopt does not exist; an empty name is the test's directory
// itself), and the report it must give. In the message, {q}, {b} and {r}
// stand for the paths as passed. Every run leaves every file as it was.
struct FailureCase {
  const char* name;
  std::string quotes_name;
  std::optional<std::string> quotes;
  std::string basic_name;
  std::optional<std::string> basic;
  std::string result_name;
  std::optional<std::string> old_result;
  const char* kind;
  std::string message;
};

// An empty optional: the case's file is not created before the run.
const std::optional<std::string> kMissing;

// The order of the checks shows in these cases. A missing quotes file is named before a missing
// template, and a missing template is reported before an empty quotes file is. A path that already
// ends in "." gets no second full stop in the message.
const FailureCase kFailureCases[] = {
    {"MissingQuotesFileIsNamedEvenWhenTheTemplateIsMissingToo", "q.txt", kMissing, "b.html",
     kMissing, "r.html", kMissing, "EFOpenError", "Cannot open file {q}."},
    {"MissingTemplateFails", "q.txt", "Q", "b.html", kMissing, "r.html", "old", "EFOpenError",
     "Cannot open file {b}."},
    {"DirectoryAsInputCannotBeOpened", "", kMissing, "b.html", "b", "r.html", kMissing,
     "EFOpenError", "Cannot open file {q}."},
    {"PathEndingInFullStopGetsNoSecondOne", "quotes.", kMissing, "b", kMissing, "r", kMissing,
     "EFOpenError", "Cannot open file {q}"},
    {"EmptyQuotesFileIsAnIndexOutOfBounds", "q.txt", "", "b.html", "b", "r.html", "old",
     "EStringListError", "List index out of bounds (0)."},
    {"MissingTemplateIsReportedBeforeEmptyQuotes", "q.txt", "", "b.html", kMissing, "r.html",
     kMissing, "EFOpenError", "Cannot open file {b}."},
    {"ResultInMissingDirectoryCannotBeCreated", "q.txt", "Q", "b.html", "b", "no-such-dir/r.html",
     kMissing, "EFCreateError", "Cannot create file {r}."},
    {"DirectoryAsResultCannotBeCreated", "q.txt", "Q", "b.html", "b", "", kMissing, "EFCreateError",
     "Cannot create file {r}."},
};

class FailureTest : public ToolTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // An empty name stands for the test's directory and writes nothing. Otherwise the file is
  // written only when content is given, and its path is returned either way.
  std::string PathOf(const std::string& name, const std::optional<std::string>& content) {
    if (name.empty()) return dir_.path().string();
    if (content) Write(name, *content);
    return Path(name);
  }
};

std::string WithPaths(std::string text,
                      const std::vector<std::pair<std::string, std::string>>& paths) {
  // Only the first occurrence of each placeholder is replaced. The messages above hold each
  // placeholder at most once.
  for (const auto& [placeholder, path] : paths) {
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), path);
  }
  return text;
}

TEST_P(FailureTest, ReportsTheFirstFailureAndChangesNoFile) {
  const FailureCase& c = GetParam();
  const std::string quotes = PathOf(c.quotes_name, c.quotes);
  const std::string basic = PathOf(c.basic_name, c.basic);
  const std::string result = PathOf(c.result_name, c.old_result);
  // The listing is taken after setup, so the comparison below shows only what the run itself added
  // or removed.
  const std::vector<std::string> entries_before = dir_.Entries();
  const RunResult run = RunProgram({quotes, basic, result});
  ExpectFailure(run, c.kind,
                WithPaths(c.message, {{"{q}", quotes}, {"{b}", basic}, {"{r}", result}}));
  EXPECT_EQ(dir_.Entries(), entries_before);
  const std::pair<const std::string*, const std::optional<std::string>*> files[] = {
      {&c.quotes_name, &c.quotes}, {&c.basic_name, &c.basic}, {&c.result_name, &c.old_result}};
  // Files that did not exist, and the directory case with its empty name, are skipped. Every other
  // file must still hold its old bytes.
  for (const auto& [name, content] : files) {
    if (*content && !name->empty()) {
      EXPECT_EQ(Read(*name), **content) << *name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace insertquote::test
