// The template pass over texts that span many scan windows, where whole
// windows of CR LF lines or of LF lines are handled at once; every case is
// compared with a line-at-a-time model, for several chunk and buffer sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quote/marker.h"
#include "quote/template_rewriter.h"
#include "support/same_bytes.h"

namespace insertquote {
namespace {

std::string ModelRewrite(const std::string& text, const std::string& quotation) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
      open = true;
    }
  }
  if (open) lines.push_back(line);
  std::string out;
  bool found = false;
  for (const std::string& l : lines) {
    const bool carries = l.find(kQuoteMarker) != std::string::npos;
    found = found || carries;
    out += (carries ? quotation : l) + "\r\n";
  }
  if (!found) out += quotation + "\r\n";
  return out;
}

// Lines of 1 to 120 bytes until the text is `size` long, each ended by `end`.
std::string Lines(std::size_t size, const std::string& end) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += std::string(1 + (i * 37) % 120, static_cast<char>('a' + i % 26)) + end;
  }
  return text;
}

// `text` with `insert` put in at byte `at`.
std::string With(std::string text, std::size_t at, const std::string& insert) {
  return text.insert(at, insert);
}

struct WindowCase {
  const char* name;
  std::string text;
};

std::vector<WindowCase> Cases() {
  const std::string lf = Lines(20000, "\n");
  const std::string crlf = Lines(20000, "\r\n");
  const std::string marker(kQuoteMarker);
  return {
      {"AllLf", lf},
      {"AllCrLf", crlf},
      {"EmptyLfLines", std::string(20000, '\n')},
      {"EmptyCrLines", std::string(10000, '\r') + "\n"},
      {"CrLfWithOneLoneLf", With(crlf, 9000, "lone\n")},
      {"CrLfWithOneLoneCr", With(crlf, 9000, "lone\r")},
      {"LfWithOneCrLf", With(lf, 9000, "pair\r\n")},
      {"MarkerLineInCrLf", With(crlf, 10000, "\r\nbefore " + marker + " after\r\n")},
      {"MarkerLineInLf", With(lf, 10000, "\nbefore " + marker + " after\n")},
      {"MarkerAcrossWindowEnd", With(lf, 4096 - 7, "\n" + marker + "\n")},
      {"MarkerAnchorAtWindowStart", With(crlf, 4096 - 6, "\r\n" + marker + "\r\n")},
      {"AnchorBytesWithoutMarker", With(crlf, 5000, "QQ <!-- QUOTE HER -->\r\n")},
      {"CrAtWindowEndThenLf", With(std::string(4095, 'x'), 4095, "\r\n" + crlf)},
      {"CrAtWindowEndAlone", With(std::string(4095, 'x'), 4095, "\ry" + lf)},
      {"LongLineAcrossWindows", With(lf, 3000, std::string(10000, 'L'))},
      {"LongCrLfLineAcrossWindows", With(crlf, 3000, std::string(10000, 'L'))},
      {"NoLineEndAtAll", std::string(20000, 'n')},
      {"LfThenMarkerLast", lf + "tail " + marker},
  };
}

class TemplateWindowsTest : public testing::TestWithParam<WindowCase> {};

TEST_P(TemplateWindowsTest, SameAsLineAtATimeForEveryChunkAndBufferSize) {
  const std::string& text = GetParam().text;
  const std::string quotation = "the quotation";
  const std::string expected = ModelRewrite(text, quotation);
  for (std::size_t chunk : {text.size() + 1, std::size_t{4096}, std::size_t{4097},
                            std::size_t{4111}, std::size_t{10007}, std::size_t{1000}}) {
    for (std::size_t buffer :
         {TemplateRewriter::kDefaultBufferSize, std::size_t{8192}, std::size_t{100}}) {
      std::string out;
      struct : ByteSink {
        std::string* out;
        void Write(std::string_view bytes) override { out->append(bytes); }
      } sink;
      sink.out = &out;
      TemplateRewriter rewriter(quotation, sink, buffer);
      for (std::size_t at = 0; at < text.size(); at += chunk) {
        rewriter.Feed(std::string_view(text).substr(at, chunk));
      }
      rewriter.Finish();
      ASSERT_SAME_BYTES(out, expected) << "chunks of " << chunk << ", buffer of " << buffer;
    }
  }
}

// Lines already ended by CR LF reach the sink as the input's own bytes, in
// long pieces, not copied through the buffer (the chunks here are smaller
// than the buffer, so a copy would fit).
TEST(TemplateWindows, CrLfLinesWrittenStraightFromTheInput) {
  const std::string text = Lines(200000, "\r\n");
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
    const bool inside = write.data() >= text.data() && write.data() < text.data() + text.size();
    if (inside) {
      EXPECT_SAME_BYTES(
          write, std::string_view(text).substr(static_cast<std::size_t>(write.data() - text.data()),
                                               write.size()));
      from_input += write.size();
    }
  }
  // All but the lines split between chunks, which are put together first,
  // and the short run after the last split.
  EXPECT_GT(from_input, text.size() * 9 / 10);
  rewriter.Finish();
}

INSTANTIATE_TEST_SUITE_P(Texts, TemplateWindowsTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<WindowCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace insertquote
