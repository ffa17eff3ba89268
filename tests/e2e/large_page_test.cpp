// Large pages of mixed line ends through the built tool, with the sizes
// the program runs with: a template past the writing thread's threshold,
// a quotes file past the read-ahead threshold, segments on the boundaries
// of the scan windows, the pass's buffers and the threads' slots, and
// lines longer than every buffer. The page is compared by size and hash
// with the one worked out the plain way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/page_model.h"
#include "support/reference_pass.h"
#include "support/run_program.h"
#include "support/same_bytes.h"
#include "support/tool_test.h"

namespace insertquote::test {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

class LargePageTest : public ToolTest {
 protected:
  // Runs the tool on `basic` with quotes whose every line is `quotation`,
  // and checks the page against the model; nothing else is left behind.
  void ExpectPage(const std::string& quotes, const std::string& basic,
                  const std::string& quotation) {
    Write("quotes.txt", quotes);
    Write("basic.html", basic);
    RunOptions options;
    options.environment = {"SOURCE_DATE_EPOCH=0"};
    const RunResult run =
        RunProgram({Path("quotes.txt"), Path("basic.html"), Path("page.html")}, options);
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(run.standard_error, "");
    ASSERT_EQ(dir_.Entries(), (std::vector<std::string>{"basic.html", "page.html", "quotes.txt"}))
        << "no page, or a temporary file left behind";
    EXPECT_SAME_BYTES(Read("page.html"), ReferenceRewrite(basic, quotation));
  }
};

struct LargeCase {
  const char* name;
  std::size_t basic_size;
  std::size_t quotes_size;
  std::size_t long_line;
  std::uint64_t seed;
  std::size_t page_at_least;  // so that the page passes the thresholds it is meant to
};

class LargeMixedPageTest : public LargePageTest, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(LargeMixedPageTest, PageIsTheModelsPage) {
  const LargeCase& c = GetParam();
  const std::string quotation = "The quotation of the day <b>\x80\xff</b>";
  // The scan's blocks and windows, the line runs written straight out,
  // the quotes' reads, and the pass's buffer, reads and the threads' slots.
  const std::string basic =
      MixedTemplate(c.seed, {.size = c.basic_size,
                             .long_line = c.long_line,
                             .boundaries = {64, 4 * kKiB, 16 * kKiB, 64 * kKiB, 256 * kKiB}});
  ASSERT_GE(ReferenceRewrite(basic, quotation).size(), c.page_at_least);
  ExpectPage(QuotesOfOneText(quotation, c.quotes_size), basic, quotation);
}

// Past both threads' thresholds (a result of 16 MiB, a quotes file of
// 8 MiB), and a page of a few hundred KiB beside large quotes.
const LargeCase kLargeCases[] = {
    {"A300KiBPageWith9MiBOfQuotes", 300 * kKiB, 9 * kMiB, 64 * kKiB, 1, 0},
    {"A20MiBPageWith9MiBOfQuotes", 20 * kMiB, 9 * kMiB, 300 * kKiB, 2, 17 * kMiB},
};

INSTANTIATE_TEST_SUITE_P(Sizes, LargeMixedPageTest, ::testing::ValuesIn(kLargeCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// A page that once made the pass write past the end of its buffer: a
// window of LF lines whose room was checked before the pending run of
// CR LF lines ahead of it was copied into the same buffer.
TEST_F(LargePageTest, LfLinesAfterARunOfCrLfLines) {
  std::string basic;
  for (int i = 0; i < 83968; ++i) basic += "a\n";
  for (int i = 0; i < 2048; ++i) basic += "ab\r\n";
  for (int i = 0; i < 6144; ++i) basic += "a\n";
  basic += "end\n";
  ExpectPage("Q1\n", basic, "Q1");
}

}  // namespace
}  // namespace insertquote::test
