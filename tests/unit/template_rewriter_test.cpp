/*
 * Checks the template rewriter: each line holding the marker is replaced whole by the quotation,
 * the quotation is appended as a last line when no line holds it, and every line end becomes CR
 * LF. The table cases run through RewriteTemplate in one call and through a TemplateRewriter fed
 * in two chunks, cut at every offset, with several output buffer sizes. Further tests check that
 * output reaches the sink in full buffers, that found_marker reports the marker, and that CR LF
 * lines are written as views of the input.
 */
#include "quote/template_rewriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/constants.h"

namespace insertquote {
namespace {

using namespace std::string_literals;
using test::kMarker;

// One table case: the template's bytes, the quotation, and the whole output expected for them.
struct RewriteCase {
  const char* name;
  std::string template_bytes;
  std::string quotation;
  std::string result;
};

// In LfCrKeepsAnEmptyLine, LF then CR are two separate ends, so "a\n\rb\n" gives a, an empty line
// and b, each ended CR LF, then Q appended since no marker appears. A byte order mark on the
// marker line goes with the line it starts.
const RewriteCase kRewriteCases[] = {
    {"MarkerLineReplacedWhole", "<p>\r\n<p>" + std::string(kMarker) + "</p>\r\n</p>\r\n", "Q",
     "<p>\r\nQ\r\n</p>\r\n"},
    {"EveryMarkerLineGetsTheSameQuotation", std::string(kMarker) + "\nx\n" + kMarker + "\n", "Q",
     "Q\r\nx\r\nQ\r\n"},
    {"NoMarkerAppends", "a\r\nb\r\n", "Q", "a\r\nb\r\nQ\r\n"},
    {"LowerCaseMarkerIsNoMarker", "<!-- quote here -->\n", "Q", "<!-- quote here -->\r\nQ\r\n"},
    {"MarkerWithoutSpacesIsNoMarker", "<!--QUOTE HERE-->\n", "Q", "<!--QUOTE HERE-->\r\nQ\r\n"},
    {"MarkerSplitOverTwoLinesIsNoMarker", "<!-- QUOTE\nHERE -->\n", "Q",
     "<!-- QUOTE\r\nHERE -->\r\nQ\r\n"},
    {"EmptyTemplate", "", "Q", "Q\r\n"},
    {"LastLineWithoutEnd", "a\r\nb", "Q", "a\r\nb\r\nQ\r\n"},
    {"LfEndsBecomeCrLf", "a\n" + std::string(kMarker) + "\nb\n", "Q", "a\r\nQ\r\nb\r\n"},
    {"CrEndsBecomeCrLf", "a\rb\r", "Q", "a\r\nb\r\nQ\r\n"},
    {"LfCrKeepsAnEmptyLine", "a\n\rb\n", "Q", "a\r\n\r\nb\r\nQ\r\n"},
    {"NulKeptWithTheRestOfTheFile", "a\0b\nc\n"s, "Q", "a\0b\r\nc\r\nQ\r\n"s},
    {"EmptyLastLineKept", "a\r\n\r\n", "Q", "a\r\n\r\nQ\r\n"},
    {"EmptyQuotationMakesEmptyMarkerLines", std::string(kMarker) + "\n", "", "\r\n"},
    {"EmptyQuotationAppendedAsEmptyLine", "a\n", "", "a\r\n\r\n"},
    {"ByteOrderMarkStaysBeforeFirstLine", "\xEF\xBB\xBFhead\n", "Q", "\xEF\xBB\xBFhead\r\nQ\r\n"},
    {"ByteOrderMarkGoesWithMarkerLine", "\xEF\xBB\xBF" + std::string(kMarker) + "\n", "Q", "Q\r\n"},
    {"QuotationHoldingMarkerChangesNothingFurther", std::string(kMarker) + "\nx\n",
     std::string("say ") + kMarker, std::string("say ") + kMarker + "\r\nx\r\n"},
    {"BlanksAndHighBytesUnchanged", "a \t\xFF\n", "\xE2\x80\x9Cq\xE2\x80\x9D \t",
     "a \t\xFF\r\n\xE2\x80\x9Cq\xE2\x80\x9D \t\r\n"},
};

class TemplateRewriterTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(TemplateRewriterTest, RewritesWholeTemplate) {
  EXPECT_EQ(RewriteTemplate(GetParam().template_bytes, GetParam().quotation), GetParam().result);
}

// Keeps every byte written, in order, and the size of each Write call, so a test can check how the
// output was batched.
class CollectingSink : public ByteSink {
 public:
  void Write(std::string_view bytes) override {
    write_sizes.push_back(bytes.size());
    bytes_.append(bytes);
  }
  const std::string& bytes() const { return bytes_; }
  std::vector<std::size_t> write_sizes;

 private:
  std::string bytes_;
};

// Default pass sizes with only the output buffer changed.
PassSizes OutputBuffer(std::size_t size) {
  PassSizes sizes;
  sizes.output_buffer = size;
  return sizes;
}

// Chunk boundaries of the input and the size of the output buffer are
// invisible in the result: a CR and its LF in different chunks, a marker
// cut in two, a line longer than the buffer.
TEST_P(TemplateRewriterTest, SameResultAcrossChunkAndBufferBoundaries) {
  const std::string& text = GetParam().template_bytes;
  for (std::size_t buffer_size : {1u, 3u, 7u, 64u}) {
    // The cut runs up to the text's size, so either feed may be empty and every place a CR LF pair
    // or marker could be split is tried.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      CollectingSink sink;
      TemplateRewriter rewriter(GetParam().quotation, sink, OutputBuffer(buffer_size));
      rewriter.Feed(std::string_view(text).substr(0, cut));
      rewriter.Feed(std::string_view(text).substr(cut));
      rewriter.Finish();
      EXPECT_EQ(sink.bytes(), GetParam().result)
          << "buffer " << buffer_size << ", cut after " << cut;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TemplateRewriterTest, ::testing::ValuesIn(kRewriteCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(TemplateRewriter, WritesOneFullBufferAtATime) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "line of the template\n";
  CollectingSink sink;
  TemplateRewriter rewriter("Q", sink, OutputBuffer(4096));
  rewriter.Feed(text);
  rewriter.Finish();
  // Each of the 1000 lines is 21 bytes and gains a CR, making 22; with no marker, "Q\r\n" adds 3,
  // so 22003 bytes.
  ASSERT_EQ(sink.bytes().size(), 1000u * 22 + 3);
  // 22003 bytes in 4096-byte buffers take 6 writes; every write but the last must be a full
  // buffer.
  ASSERT_EQ(sink.write_sizes.size(), (sink.bytes().size() + 4095) / 4096);
  for (std::size_t i = 0; i + 1 < sink.write_sizes.size(); ++i) {
    EXPECT_EQ(sink.write_sizes[i], 4096u) << "write " << i;
  }
}

TEST(TemplateRewriter, ReportsWhetherTheMarkerWasFound) {
  CollectingSink sink;
  // Built without sizes, so the rewriter's default pass sizes apply; both rewriters share one
  // sink, whose bytes are not checked here.
  TemplateRewriter with_marker("Q", sink);
  with_marker.Feed(std::string("x ") + kMarker + " y");
  with_marker.Finish();
  EXPECT_TRUE(with_marker.found_marker());
  TemplateRewriter without("Q", sink);
  without.Feed("x");
  without.Finish();
  EXPECT_FALSE(without.found_marker());
}

// Lines already ended by CR LF reach the sink as the input's own bytes, in
// long pieces, not copied through the buffer (the chunks here are smaller
// than the buffer, so a copy would fit).
TEST(TemplateRewriter, CrLfLinesWrittenStraightFromTheInput) {
  std::string text;
  // Lines of 1 to 120 letters, each ended CR LF, until 200000 bytes.
  for (std::size_t i = 0; text.size() < 200000; ++i) {
    text += std::string(1 + (i * 37) % 120, static_cast<char>('a' + i % 26)) + "\r\n";
  }
  // Keeps the views themselves, not copies, so their addresses can be compared with the text's
  // storage.
  struct : ByteSink {
    std::vector<std::string_view> writes;
    void Write(std::string_view bytes) override { writes.push_back(bytes); }
  } sink;
  TemplateRewriter rewriter("q", sink);
  constexpr std::size_t kChunk = 64 * 1024;
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    rewriter.Feed(std::string_view(text).substr(at, kChunk));
  }
  std::size_t from_input = 0;
  for (std::string_view write : sink.writes) {
    // A write counts as taken from the input when its pointer lies inside the text; its bytes must
    // then match the text at that offset.
    const bool inside = write.data() >= text.data() && write.data() < text.data() + text.size();
    if (inside) {
      EXPECT_TRUE(std::string_view(text).substr(
                      static_cast<std::size_t>(write.data() - text.data()), write.size()) == write);
      from_input += write.size();
    }
  }
  // All but the lines split between chunks, which are put together first,
  // and the short run after the last split.
  EXPECT_GT(from_input, text.size() * 9 / 10);
  // Called after the count, so only the writes made while feeding are measured.
  rewriter.Finish();
}

}  // namespace
}  // namespace insertquote
