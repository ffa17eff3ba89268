// The rules that split a file into lines, case by case: the reference pass
// follows them, and both streaming passes of the program (the template
// rewrite and the choice among the quotes) find the same lines wherever
// their input is cut into reads and windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quote/byte_sink.h"
#include "quote/pass_sizes.h"
#include "quote/quote_chooser.h"
#include "quote/random_source.h"
#include "quote/template_rewriter.h"
#include "support/reference_pass.h"

namespace insertquote::test {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

struct LineCase {
  const char* name;
  std::string text;
  Lines lines;
};

const LineCase kLineCases[] = {
    {"Empty", "", {}},
    {"OneLineWithoutEnd", "abc", {"abc"}},
    {"CrLf", "a\r\nb\r\n", {"a", "b"}},
    {"LoneLf", "a\nb\n", {"a", "b"}},
    {"LoneCr", "a\rb\r", {"a", "b"}},
    {"MixedEnds", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
    {"LfCrEndsTwoLines", "a\n\rb", {"a", "", "b"}},
    {"CrCrLfEndsTwoLines", "a\r\r\nb", {"a", "", "b"}},
    {"TrailingLfCrGivesEmptyLastLine", "a\n\r", {"a", ""}},
    {"TrailingCrCrGivesEmptyLastLine", "a\r\r", {"a", ""}},
    {"OnlyCrLf", "\r\n", {""}},
    {"OnlyLfs", "\n\n\n", {"", "", ""}},
    {"OnlyCrs", "\r\r", {"", ""}},
    {"CrLfCrLfAtEnd", "a\r\n\r\n", {"a", ""}},
    {"NulIsAnOrdinaryByte", "a\0b\nc\0"s, {"a\0b"s, "c\0"s}},
    {"LeadingNul", "\0x\n"s, {"\0x"s}},
    {"BlanksAndHighBytesKept", "\xEF\xBB\xBF \tx\xFF \t\r\n", {"\xEF\xBB\xBF \tx\xFF \t"}},
    {"CrLfAcrossAScanBlock", std::string(63, 'x') + "\r\ny", {std::string(63, 'x'), "y"}},
    {"LineLongerThanAWindow", std::string(200, 'x') + "\nz", {std::string(200, 'x'), "z"}},
};

void PrintTo(const LineCase& line_case, std::ostream* out) { *out << line_case.name; }

// The smallest scan window (one 64-byte block), so that the longer cases
// cross window edges.
PassSizes OneBlockWindows() {
  PassSizes sizes;
  sizes.window_blocks = 1;
  sizes.output_buffer = 1;
  return sizes;
}

// `text` cut after `cut` bytes, or one byte at a time when there is no cut.
std::vector<std::string_view> Chunks(std::string_view text, std::optional<std::size_t> cut) {
  if (cut) return {text.substr(0, *cut), text.substr(*cut)};
  std::vector<std::string_view> chunks;
  for (std::size_t i = 0; i < text.size(); ++i) chunks.push_back(text.substr(i, 1));
  return chunks;
}

// Every way the tests cut a text: after each byte, and into single bytes.
std::vector<std::optional<std::size_t>> Cuts(const std::string& text) {
  std::vector<std::optional<std::size_t>> cuts = {std::nullopt};
  for (std::size_t cut = 0; cut <= text.size(); ++cut) cuts.push_back(cut);
  return cuts;
}

std::string Describe(std::optional<std::size_t> cut) {
  return cut ? "cut after " + std::to_string(*cut) : "one byte at a time";
}

class StringSink : public ByteSink {
 public:
  void Write(std::string_view bytes) override { bytes_.append(bytes); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class LineRulesTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRulesTest, ReferenceFindsTheLines) {
  EXPECT_EQ(ReferenceLines(GetParam().text), GetParam().lines);
}

// No case holds the marker: each line comes out whole, followed by CR LF,
// and the quotation comes last.
TEST_P(LineRulesTest, TemplatePassKeepsEachLine) {
  std::string expected;
  for (const std::string& line : GetParam().lines) expected += line + "\r\n";
  expected += "Q\r\n";
  for (const auto cut : Cuts(GetParam().text)) {
    StringSink sink;
    TemplateRewriter rewriter("Q", sink, OneBlockWindows());
    for (std::string_view chunk : Chunks(GetParam().text, cut)) rewriter.Feed(chunk);
    rewriter.Finish();
    EXPECT_EQ(sink.bytes(), expected) << Describe(cut);
  }
}

// The choice counts the lines and can draw each of them: the seeds below
// draw every line of every case at least once between them.
TEST_P(LineRulesTest, ChoicePassCountsAndDrawsTheLines) {
  const Lines& lines = GetParam().lines;
  Lines drawn;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    for (const auto cut : Cuts(GetParam().text)) {
      RandomSource random(seed);
      QuoteChooser chooser(random, OneBlockWindows());
      for (std::string_view chunk : Chunks(GetParam().text, cut)) chooser.Feed(chunk);
      chooser.Finish();
      ASSERT_EQ(chooser.line_count(), lines.size()) << Describe(cut);
      const std::optional<std::string> expected = ReferenceChoice(lines, seed);
      ASSERT_EQ(chooser.has_quotation(), expected.has_value());
      if (!expected) continue;
      ASSERT_EQ(chooser.quotation(), *expected) << "seed " << seed << ", " << Describe(cut);
      if (!cut) drawn.push_back(*expected);
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), lines[i]), drawn.end())
        << "line " << i << " was never drawn";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineRulesTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace insertquote::test
