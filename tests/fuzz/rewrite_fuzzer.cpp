// Differential fuzzing of the whole pass against the reference pass of the
// tests (one byte at a time, no chunks, no buffers), with the pass's inner
// sizes chosen by the input and mostly tiny, so that small inputs reach
// every read, window and buffer boundary.
//
// Input: bytes 0-4 pick the sizes (template read, quotes read, scan window
// in blocks, output buffer, direct-run bound), byte 5 the seed; the rest is
// a program of steps that build the template and the quotes (see Build):
// raw bytes, runs of lines with one kind of line end, marker lines, long
// lines and padding to a block or window edge, so that the structures that
// meet the fast paths are a few bytes away from any input.
//
// INSERTQUOTE_SCAN=plain|sse2|avx2 picks the scanner under test; by default
// the fastest one this processor has.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "quote/byte_scan.h"
#include "quote/failure.h"
#include "quote/insert_quote.h"
#include "quote/pass_sizes.h"
#include "quote/template_rewriter.h"
#include "support/constants.h"
#include "support/memory_files.h"
#include "support/reference_pass.h"

namespace {

using insertquote::PassSizes;

// Texts stay short, so that a run stays fast and the tiny sizes meet every
// boundary many times over; only with an output buffer of the program's
// order may they grow to a few of its buffers.
std::size_t MostText(const PassSizes& sizes) {
  return sizes.output_buffer >= 65536 ? 512 * 1024 : 4096;
}

// A size from one byte: 1 to 128, 129 to 897 in steps of 8, or one of the
// edges of the program's own sizes.
std::size_t SizeFrom(std::uint8_t byte) {
  static constexpr std::size_t kEdges[] = {255,   256,   4095,   4096,   4097,  16383,
                                           16384, 65536, 262143, 262144, 262145};
  if (byte < 0x80) return 1 + byte;
  // A few scan windows: a read that holds a run of lines, a window after
  // it and a piece more.
  if (byte < 0xE0) return 129 + (byte - 0x80u) * 8;
  return kEdges[(byte - 0xE0u) % (sizeof kEdges / sizeof kEdges[0])];
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view Take(std::size_t n) {
    n = std::min(n, size_ - at_);
    const std::string_view bytes(reinterpret_cast<const char*>(data_) + at_, n);
    at_ += n;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string_view LineEnd(unsigned kind) {
  static constexpr std::string_view kEnds[] = {"\n", "\r\n", "\r", "\n\r", "\r\r\n", ""};
  return kEnds[kind % 6];
}

// Runs the steps; a step byte's low three bits say what it adds, its high
// five bits (p, 0-31) and the bytes after it how.
void Build(Reader& in, std::size_t most, std::string& template_bytes, std::string& quotes) {
  std::string* text = &template_bytes;
  while (!in.done() && template_bytes.size() < most && quotes.size() < most) {
    const std::uint8_t step = in.Next();
    const unsigned p = step >> 3;
    switch (step & 7) {
      case 0:  // p + 1 raw bytes
        text->append(in.Take(p + 1u));
        break;
      case 1: {  // a run of lines: count (times 64 for p from 24), length;
                 // p % 6 picks the line end
        const std::size_t count = (in.Next() + 1u) * (p >= 24 ? 64u : 1u);
        const std::size_t length = in.Next() % 130;
        const std::string line = std::string(length, 'a') + std::string(LineEnd(p));
        for (std::size_t i = 0; i < count && text->size() < most; ++i) text->append(line);
        break;
      }
      case 2:  // a marker line: p bytes before it, a line end after
        text->append(p, 'm');
        text->append(insertquote::test::kMarker);
        text->append(LineEnd(in.Next()));
        break;
      case 3: {  // the marker cut short, or split by a line end
        const std::string& marker = insertquote::test::kMarker;
        const std::size_t at = p % marker.size();
        text->append(marker.substr(0, at));
        text->append(LineEnd(in.Next()));
        text->append(marker.substr(at));
        break;
      }
      case 4: {  // padding to a block or window edge, or a byte either side,
                 // ended by the line end the next byte picks
        const std::size_t edge = p % 2 == 0 ? 64 * (1 + p / 2 % 3) : 4096;
        const std::size_t target = (text->size() / edge + 1) * edge + p / 6 % 5 - 2;
        const unsigned pick = in.Next() % 4u;
        const std::string_view end = LineEnd(pick == 0 ? 5 : pick - 1);
        if (target > text->size() + end.size()) {
          text->append(target - text->size() - end.size(), 'p');
          text->append(end);
        }
        break;
      }
      case 5:  // a long line: (byte + 1) x 64 bytes, then a line end
        text->append((in.Next() + 1u) * 64u, 'L');
        text->append(LineEnd(p));
        break;
      case 6: {  // one byte that matters
        static constexpr char kBytes[] = {'\0', '\r', '\n', 'Q',    '<',
                                          '>',  '-',  ' ',  '\x80', '\xFF'};
        text->push_back(kBytes[p % sizeof kBytes]);
        break;
      }
      case 7:  // what follows builds the other text
        text = text == &template_bytes ? &quotes : &template_bytes;
        break;
    }
  }
}

class CheckedSink : public insertquote::ByteSink {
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
  if (size < 6) return 0;
  PassSizes sizes;
  sizes.template_read = SizeFrom(data[0]);
  sizes.quotes_read = SizeFrom(data[1]);
  sizes.window_blocks = data[2] < 0xC0 ? 1 + data[2] % 4 : 1 + data[2] % 64;
  // Often just room for a window's worst case (two bytes out for each in),
  // where a window of LF lines is copied whole.
  sizes.output_buffer = data[3] >= 0x80 && data[3] < 0xE0
                            ? 2 * insertquote::kScanBlock * sizes.window_blocks + (data[3] - 0x80u)
                            : SizeFrom(data[3]);
  sizes.direct_run = SizeFrom(data[4]);
  const std::uint64_t seed = data[5] * 337000u;
  Reader in(data + 6, size - 6);
  std::string template_bytes, quotes;
  Build(in, MostText(sizes), template_bytes, quotes);

  // The whole pass, as the program runs it, on files in memory.
  insertquote::test::MemoryFiles files;
  files.files = {{"q", quotes}, {"b", template_bytes}};
  files.read_size = std::numeric_limits<std::size_t>::max();
  std::optional<std::string> page;
  try {
    insertquote::InsertQuote("q", "b", "r", files, seed, sizes);
    page = files.files.at("r");
  } catch (const insertquote::Failure& failure) {
    if (failure.kind() != insertquote::FailureKind::kStringListError) std::abort();
    if (files.files.count("r") != 0) std::abort();
  }
  const std::optional<std::string> expected =
      insertquote::test::ReferencePage(quotes, template_bytes, seed);
  if (page != expected) std::abort();

  // The rewriter alone, with the quotes as the quotation: every piece it
  // hands on holds bytes.
  const std::string quotation = quotes.substr(0, 200);
  CheckedSink sink;
  insertquote::TemplateRewriter rewriter(quotation, sink, sizes);
  const std::string_view text = template_bytes;
  for (std::size_t at = 0; at < text.size(); at += sizes.template_read) {
    rewriter.Feed(text.substr(at, sizes.template_read));
  }
  rewriter.Finish();
  if (sink.out != insertquote::test::ReferenceRewrite(text, quotation)) std::abort();
  return 0;
}
