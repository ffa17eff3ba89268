// The whole pass, in memory, against the reference pass: structured and
// random inputs, with the pass's reads, scan windows, output buffer and
// direct-run bound shrunk to a few bytes, so that small inputs put line
// ends, markers and anchor bytes on every boundary.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "quote/failure.h"
#include "quote/insert_quote.h"
#include "quote/pass_sizes.h"
#include "support/constants.h"
#include "support/memory_files.h"
#include "support/reference_pass.h"
#include "support/same_bytes.h"

namespace insertquote::test {
namespace {

PassSizes Sizes(std::size_t template_read, std::size_t quotes_read, std::size_t window_blocks,
                std::size_t output_buffer, std::size_t direct_run) {
  PassSizes sizes;
  sizes.template_read = template_read;
  sizes.quotes_read = quotes_read;
  sizes.window_blocks = window_blocks;
  sizes.output_buffer = output_buffer;
  sizes.direct_run = direct_run;
  return sizes;
}

std::string Describe(const PassSizes& sizes) {
  return "reads " + std::to_string(sizes.template_read) + "/" + std::to_string(sizes.quotes_read) +
         ", window blocks " + std::to_string(sizes.window_blocks) + ", buffer " +
         std::to_string(sizes.output_buffer) + ", direct run " + std::to_string(sizes.direct_run);
}

// Tiny sizes around the scan block (64 bytes) and the default window (4096),
// each read size against other windows and buffers, and the program's own.
const std::vector<PassSizes>& SizeSets() {
  static const std::vector<PassSizes> sets = {
      Sizes(1, 1, 1, 1, 1),          Sizes(2, 3, 1, 2, 64),          Sizes(3, 7, 1, 3, 4096),
      Sizes(7, 2, 2, 7, 1),          Sizes(63, 64, 1, 63, 65),       Sizes(64, 65, 1, 64, 64),
      Sizes(65, 63, 2, 65, 128),     Sizes(4096, 1, 64, 4096, 1),    Sizes(4097, 4095, 3, 200, 200),
      Sizes(100, 4096, 1, 300, 150), Sizes(7, 4096, 64, 65, 2),      Sizes(4096, 64, 1, 130, 4096),
      Sizes(1000, 7, 2, 300, 1000),  Sizes(65536, 3, 1, 140, 65536), PassSizes{},
  };
  return sets;
}

// Runs the pass in memory; the page it wrote, or nothing when it failed
// for an empty QUOTESFILE (any other failure fails the test).
std::optional<std::string> RunPass(const std::string& quotes, const std::string& template_bytes,
                                   std::uint64_t seed, const PassSizes& sizes) {
  MemoryFiles files;
  files.files = {{"q", quotes}, {"b", template_bytes}};
  files.read_size = std::numeric_limits<std::size_t>::max();  // the pass's sizes decide
  try {
    InsertQuote("q", "b", "r", files, seed, sizes);
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::kStringListError) << failure.message();
    EXPECT_EQ(files.files.count("r"), 0u);
    return std::nullopt;
  }
  return files.files.at("r");
}

// Checks one input against the reference under one set of sizes.
::testing::AssertionResult PassMatchesReference(const std::string& quotes,
                                                const std::string& template_bytes,
                                                std::uint64_t seed, const PassSizes& sizes) {
  const std::optional<std::string> expected = ReferencePage(quotes, template_bytes, seed);
  const std::optional<std::string> page = RunPass(quotes, template_bytes, seed, sizes);
  if (!expected || !page) {
    if (expected.has_value() == page.has_value()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << (page ? "a page where the empty quotes should fail" : "a failure, not the page")
           << " (" << Describe(sizes) << ")";
  }
  ::testing::AssertionResult same = SameBytes("the page", "the reference page", *page, *expected);
  if (!same) same << " (" << Describe(sizes) << ", seed " << seed << ")";
  return same;
}

// Lines of 1 to 120 bytes until the text is `size` long, each ended by `end`.
std::string Lines(std::size_t size, const std::string& end) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += std::string(1 + (i * 37) % 120, static_cast<char>('a' + i % 26)) + end;
  }
  return text;
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// `text` with `insert` put in at byte `at`.
std::string With(std::string text, std::size_t at, const std::string& insert) {
  return text.insert(at, insert);
}

struct NamedInput {
  const char* name;
  std::string quotes;
  std::string template_bytes;
};

// Templates whose lines fall on the boundaries of the default sizes, where
// whole windows of CR LF or LF lines take the fast paths.
std::vector<NamedInput> NamedInputs() {
  const std::string lf = Lines(20000, "\n");
  const std::string crlf = Lines(20000, "\r\n");
  const std::string quotes = "first\nsecond\r\nthird\rfourth";
  return {
      {"AllLf", quotes, lf},
      {"AllCrLf", quotes, crlf},
      {"EmptyLfLines", quotes, std::string(20000, '\n')},
      {"EmptyCrLines", quotes, std::string(10000, '\r') + "\n"},
      {"CrLfWithOneLoneLf", quotes, With(crlf, 9000, "lone\n")},
      {"CrLfWithOneLoneCr", quotes, With(crlf, 9000, "lone\r")},
      {"LfWithOneCrLf", quotes, With(lf, 9000, "pair\r\n")},
      {"MarkerLineInCrLf", quotes, With(crlf, 10000, "\r\nbefore " + kMarker + " after\r\n")},
      {"MarkerLineInLf", quotes, With(lf, 10000, "\nbefore " + kMarker + " after\n")},
      {"MarkerAcrossWindowEnd", quotes, With(lf, 4096 - 7, "\n" + kMarker + "\n")},
      {"MarkerAnchorAtWindowStart", quotes, With(crlf, 4096 - 6, "\r\n" + kMarker + "\r\n")},
      {"AnchorBytesWithoutMarker", quotes, With(crlf, 5000, "QQ <!-- QUOTE HER -->\r\n")},
      {"CrAtWindowEndThenLf", quotes, With(std::string(4095, 'x'), 4095, "\r\n" + crlf)},
      {"CrAtWindowEndAlone", quotes, With(std::string(4095, 'x'), 4095, "\ry" + lf)},
      {"LongLineAcrossWindows", quotes, With(lf, 3000, std::string(10000, 'L'))},
      {"LongCrLfLineAcrossWindows", quotes, With(crlf, 3000, std::string(10000, 'L'))},
      {"NoLineEndAtAll", quotes, std::string(20000, 'n')},
      {"LfThenMarkerLast", quotes, lf + "tail " + kMarker},
      // A pending run of CR LF lines flushed into the buffer just before a
      // window of LF lines was measured against it: once overran the buffer.
      {"CrLfRunBeforeLfWindowsFillingTheBuffer", "Q1\n",
       Repeat("a\n", 83968) + Repeat("ab\r\n", 2048) + Repeat("a\n", 6144) + "end\n"},
      // A run of CR LF lines long enough to go to the sink by itself must
      // still follow the marker line's quotation held in the buffer.
      {"MarkerLineThenLongCrLfRun", quotes, "<p>\n" + kMarker + "\n" + Lines(40000, "\r\n")},
      {"QuotesCrLfSplitBetweenWindows", std::string(4095, 'x') + "\r\nsecond", "page\n"},
      {"QuotesLongLines", Repeat(std::string(5000, 'y') + "\r\n", 4) + "z", kMarker},
      {"QuotesOnlyLineEnds", "\r\n\n\r\r\n\r", kMarker + "\n" + kMarker},
      {"EmptyQuotes", "", kMarker},
      {"QuotesStartingWithLf", "\nq", "x"},
  };
}

void PrintTo(const NamedInput& input, std::ostream* out) { *out << input.name; }

class NamedInputTest : public ::testing::TestWithParam<NamedInput> {};

TEST_P(NamedInputTest, SameAsTheReferenceForEverySizeSet) {
  for (const PassSizes& sizes : SizeSets()) {
    for (std::uint64_t seed : {0u, 1u, 86399999u}) {
      ASSERT_TRUE(PassMatchesReference(GetParam().quotes, GetParam().template_bytes, seed, sizes));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, NamedInputTest, ::testing::ValuesIn(NamedInputs()),
                         [](const auto& input) { return std::string(input.param.name); });

// The draw with the seed of SOURCE_DATE_EPOCH=0 picks the second line; the
// LF of the first line's CR LF, the first byte of the second scan window,
// belongs to no line.
TEST(PassModel, QuotationAfterACrLfSplitBetweenScanWindows) {
  const std::string quotes = std::string(4095, 'x') + "\r\nsecond";
  EXPECT_EQ(RunPass(quotes, "", 0, PassSizes{}), "second\r\n");
  EXPECT_EQ(RunPass(quotes, "", 0, Sizes(7, 3, 1, 7, 1)), "second\r\n");
}

// Builds texts from segments chosen to meet the pass's boundaries: runs of
// lines with one kind of line end, markers, near misses and anchor bytes,
// lines longer than any buffer, NUL and high bytes, and padding that puts
// the next segment at, just before or just after a block or window edge.
class StructuredText {
 public:
  explicit StructuredText(std::uint64_t seed) : random_(seed) {}

  std::string Make(std::size_t most) {
    std::string text;
    while (text.size() < most) AddSegment(text);
    return text;
  }

 private:
  std::size_t Below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  std::string LineEnd(std::size_t kind) {
    static const char* const kEnds[] = {"\n", "\r\n", "\r", "\n\r", "\r\r\n"};
    return kEnds[kind];
  }

  std::string Bytes(std::size_t length) {
    static const std::string kAlphabet = "abcQ <!->QUOTEHER";
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
      const std::size_t pick = Below(40);
      if (pick == 0) {
        bytes += '\0';
      } else if (pick == 1) {
        bytes += static_cast<char>(0x80 + Below(128));
      } else {
        bytes += kAlphabet[Below(kAlphabet.size())];
      }
    }
    return bytes;
  }

  // Pads with 'p' and `end` to a block or window edge, or a byte or two
  // either side of one.
  void PadToEdge(std::string& text, const std::string& end, bool block_edge = false) {
    const std::size_t edge = !block_edge && Below(3) == 0 ? 4096 : 64 * (1 + Below(3));
    const std::size_t target = (text.size() / edge + 1) * edge + Below(5) - 2;
    if (target > text.size() + end.size()) {
      text += std::string(target - text.size() - end.size(), 'p') + end;
    }
  }

  void AddSegment(std::string& text) {
    switch (Below(10)) {
      case 0:
      case 1: {  // a run of lines with one kind of end, often from an edge on
        const std::string end = LineEnd(Below(3));
        if (Below(2) == 0) PadToEdge(text, end);
        const std::size_t count = 1 + Below(80), longest = Below(3) == 0 ? 2 : 130;
        for (std::size_t i = 0; i < count; ++i) text += std::string(Below(longest), 'a') + end;
        break;
      }
      case 2:  // a marker line, with other text around the marker or not
        text +=
            Bytes(Below(3) * Below(20)) + kMarker + Bytes(Below(3) * Below(20)) + LineEnd(Below(5));
        break;
      case 3: {  // a near miss: the marker cut, bent or split over two lines
        std::string miss = kMarker;
        const std::size_t at = Below(miss.size());
        switch (Below(3)) {
          case 0: miss.erase(at, 1); break;
          case 1: miss[at] = static_cast<char>(miss[at] ^ 0x20); break;
          default: miss.insert(at, LineEnd(Below(3))); break;
        }
        text += miss + LineEnd(Below(5));
        break;
      }
      case 4:  // a line longer than every small buffer and window
        text += std::string(200 + Below(6000), 'L') + LineEnd(Below(5));
        break;
      case 5:  // line ends alone, in every order
        for (std::size_t i = 1 + Below(30); i > 0; --i) text += LineEnd(Below(5));
        break;
      case 6:  // anchor bytes and other bytes that matter, in short lines
        text += Bytes(1 + Below(40)) + LineEnd(Below(5));
        break;
      case 9: {  // CR LF lines up to an edge, then LF lines: a pending run of
                 // unchanged lines meets a window copied line by line
        PadToEdge(text, "\r\n", true);
        const std::size_t crlf_lines = 1 + Below(Below(2) == 0 ? 200 : 10);
        for (std::size_t i = 0; i < crlf_lines; ++i) text += std::string(Below(20), 'c') + "\r\n";
        PadToEdge(text, "\r\n", true);
        const std::size_t lf_lines = 1 + Below(80);
        for (std::size_t i = 0; i < lf_lines; ++i) text += std::string(Below(20), 'l') + "\n";
        break;
      }
      case 7:
      case 8:  // padding to just before, at or after an edge, often ended by a
               // line end so that the next line starts there
        PadToEdge(text, Below(3) == 0 ? "" : LineEnd(Below(2)));
        break;
    }
  }

  std::mt19937_64 random_;
};

// Random structured inputs, each under several size sets: the tiny ones in
// turn and one drawn at random from a wider range.
TEST(PassModel, StructuredInputsMatchTheReference) {
  std::mt19937_64 random(20261213);
  auto below = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  constexpr int kInputs = 1000;
  for (int i = 0; i < kInputs; ++i) {
    StructuredText maker(random());
    const std::string quotes = below(8) == 0 ? "" : maker.Make(below(3) == 0 ? 6000 : 300);
    const std::string template_bytes = maker.Make(below(4) == 0 ? 20000 : 2000);
    const std::uint64_t seed = below(86400000);
    const PassSizes& tiny = SizeSets()[static_cast<std::size_t>(i) % SizeSets().size()];
    // Drawn sizes: reads, buffers and runs from a byte to a few windows,
    // the buffer often just big enough for a window's worst case.
    const std::size_t window_blocks = 1 + below(below(2) == 0 ? 3 : 64);
    const std::size_t buffer =
        below(2) == 0 ? 2 * 64 * window_blocks + below(300) : 1 + below(9000);
    const PassSizes drawn = Sizes(below(2) == 0 ? 1 + below(300) : 1 + below(30000), 1 + below(300),
                                  window_blocks, buffer, below(2) == 0 ? below(300) : below(30000));
    for (const PassSizes& sizes : {tiny, drawn}) {
      ASSERT_TRUE(PassMatchesReference(quotes, template_bytes, seed, sizes)) << "input " << i;
    }
  }
}

}  // namespace
}  // namespace insertquote::test
