/*
 * Tests a streaming splitter that ends a line at CR LF, a lone LF or a lone CR and hands each
 * line, without its end, to a callback. Split feeds the text in chunks and then calls Finish. Each
 * table case is run whole, cut once at every offset, and fed one byte at a time, so a CR at the
 * end of a chunk must wait for the next byte before the line can end.
 */
#include "quote/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace insertquote {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// Feeds `text` in chunks of the given sizes (the rest in one last chunk).
Lines Split(std::string_view text, const std::vector<std::size_t>& chunk_sizes = {}) {
  Lines lines;
  auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  LineSplitter splitter;
  for (std::size_t size : chunk_sizes) {
    // The min lets a size past the text's end feed only what is left, so later chunks are empty.
    const std::size_t n = std::min(size, text.size());
    splitter.Feed(text.substr(0, n), collect);
    text.remove_prefix(n);
  }
  splitter.Feed(text, collect);
  // Finish comes after every Feed; the cases expect a last line with no end, such as "abc", to be
  // collected here.
  splitter.Finish(collect);
  return lines;
}

struct SplitCase {
  const char* name;
  std::string text;
  Lines lines;
};

class LineSplitterTest : public ::testing::TestWithParam<SplitCase> {};

// LF then CR is two ends, and CR CR LF is a CR followed by a CR LF. A trailing end adds no empty
// line, and NUL and high bytes are ordinary.
const SplitCase kSplitCases[] = {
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
};

TEST_P(LineSplitterTest, SplitsWholeText) { EXPECT_EQ(Split(GetParam().text), GetParam().lines); }

TEST_P(LineSplitterTest, SplitsTheSameAtEveryChunkBoundary) {
  const std::string& text = GetParam().text;
  // The cut runs to text.size() inclusive, so cut 0 makes the first Feed empty and the last cut
  // makes the final Feed empty.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(Split(text, {cut}), GetParam().lines) << "cut after " << cut;
  }
  EXPECT_EQ(Split(text, std::vector<std::size_t>(text.size(), 1)), GetParam().lines)
      << "one byte at a time";
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSplitterTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(LineSplitter, CrAtChunkEndAndLfAtNextStartEndOneLine) {
  // With {2}, "a\r" is fed, then "\nb"; that LF must close the pending CR rather than add an empty
  // line. With {2, 1}, the feeds are "a\r", "\r" and "\nb".
  EXPECT_EQ(Split("a\r\nb", {2}), (Lines{"a", "b"}));
  EXPECT_EQ(Split("a\r\r\nb", {2, 1}), (Lines{"a", "", "b"}));
}

TEST(LineSplitter, EmptyChunksChangeNothing) {
  EXPECT_EQ(Split("a\r\nb", {2, 0, 0, 1}), (Lines{"a", "b"}));
}

TEST(LineSplitter, LineLongerThanManyChunks) {
  const std::string long_line(10000, 'x');
  // A hundred chunks of 97 bytes cover 9700 of the 10000 x's, so the last 300 and "\nz" arrive in
  // the final Feed.
  EXPECT_EQ(Split(long_line + "\nz", std::vector<std::size_t>(100, 97)), (Lines{long_line, "z"}));
}

}  // namespace
}  // namespace insertquote
