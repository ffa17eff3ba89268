// Differential fuzzing of the core against a reference written here one
// byte at a time, with no buffering and no chunks.
//
// Input: byte 0 picks the output buffer size (tiny, or the program's own)
// and how many times the template is repeated (so that texts span many scan
// windows), byte 1 the chunk size (small, about a scan window, or the whole text), byte 2
// the quotation's length; the quotation follows, then the template. The
// same bytes also serve as a quotes file for the chooser.
//
// INSERTQUOTE_SCAN=plain|sse2|avx2 picks the scanner under test; by default
// the fastest one this processor has.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quote/byte_scan.h"
#include "quote/quote_chooser.h"
#include "quote/random_source.h"
#include "quote/template_rewriter.h"

namespace {

using insertquote::ByteSink;

// CR LF, lone CR and lone LF end a line; a last line without an end counts.
std::vector<std::string> ReferenceLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

std::string ReferenceRewrite(std::string_view text, std::string_view quotation) {
  static const std::string marker = "<!-- QUOTE HERE -->";
  std::string out;
  bool found = false;
  for (const std::string& line : ReferenceLines(text)) {
    bool carries = false;
    for (std::size_t at = 0; at + marker.size() <= line.size() && !carries; ++at) {
      carries = line.compare(at, marker.size(), marker) == 0;
    }
    found = found || carries;
    out += carries ? std::string(quotation) : line;
    out += "\r\n";
  }
  if (!found) out += std::string(quotation) + "\r\n";
  return out;
}

class StringSink : public ByteSink {
 public:
  void Write(std::string_view bytes) override {
    if (bytes.empty()) std::abort();  // the sink is never handed nothing
    out.append(bytes);
  }
  std::string out;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* wanted = std::getenv("INSERTQUOTE_SCAN");
  if (wanted == nullptr || *wanted == '\0') return 0;
  for (auto path : {insertquote::ScanPath::kPlain, insertquote::ScanPath::kSse2,
                    insertquote::ScanPath::kAvx2}) {
    if (std::strcmp(wanted, insertquote::ScanPathName(path)) != 0) continue;
    if (!insertquote::ScanPathAvailable(path)) break;
    insertquote::UseScanPath(path);
    std::fprintf(stderr, "scanner: %s\n", wanted);
    return 0;
  }
  std::fprintf(stderr, "INSERTQUOTE_SCAN=%s: no such scanner on this processor\n", wanted);
  std::exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t buffer_size =
      data[0] % 64 == 63 ? insertquote::TemplateRewriter::kDefaultBufferSize : 1 + data[0] % 64;
  static constexpr std::size_t kRepeats[] = {1, 3, 17, 101};
  const std::size_t repeats = kRepeats[data[0] / 64];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string_view quotation = rest.substr(0, std::min<std::size_t>(data[2], rest.size()));
  std::string repeated;
  for (std::size_t i = 0; i < repeats; ++i) repeated += rest.substr(quotation.size());
  const std::string_view text = repeated;
  // Chunks smaller than a line, about one scan window, or the whole text.
  const std::size_t chunk_size = data[1] < 160   ? 1 + data[1] % 97
                                 : data[1] < 224 ? 4000 + (data[1] - 160u) * 37
                                                 : text.size() + 1;

  StringSink sink;
  insertquote::TemplateRewriter rewriter(quotation, sink, buffer_size);
  for (std::size_t at = 0; at < text.size(); at += chunk_size) {
    rewriter.Feed(text.substr(at, chunk_size));
  }
  rewriter.Finish();
  if (sink.out != ReferenceRewrite(text, quotation)) std::abort();

  // The chooser sees the same lines, and keeps the line that the one-in-n
  // rule picks with the same numbers.
  const std::vector<std::string> lines = ReferenceLines(text);
  insertquote::RandomSource random(data[0] * 1000u + data[1]);
  insertquote::QuoteChooser chooser(random);
  for (std::size_t at = 0; at < text.size(); at += chunk_size) {
    chooser.Feed(text.substr(at, chunk_size));
  }
  chooser.Finish();
  if (chooser.line_count() != lines.size()) std::abort();
  if (chooser.has_quotation() != !lines.empty()) std::abort();
  insertquote::RandomSource reference_random(data[0] * 1000u + data[1]);
  std::string reference_choice;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (reference_random.Below(i + 1) == 0) reference_choice = lines[i];
  }
  if (chooser.quotation() != reference_choice) std::abort();
  return 0;
}
