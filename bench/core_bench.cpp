// Throughput of the pure core on in-memory pages: the scan for line ends
// and marker anchors on each scanner, the whole template pass for LF and
// CR LF ends, and the quotation draw (which splits the quotes into lines). The
// passes use the scanner the program would use (the fastest available).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "quote/byte_scan.h"
#include "quote/line_ends.h"
#include "quote/quote_chooser.h"
#include "quote/random_source.h"
#include "quote/template_rewriter.h"

namespace {

using insertquote::ByteSink;

constexpr std::size_t kPageSize = 64u << 20;
constexpr std::size_t kChunkSize = 256u << 10;

// An HTML-like page of lines of 20 to 120 bytes with one marker line.
std::string MakePage(const char* line_end) {
  std::string page;
  std::uint64_t state = 1;
  while (page.size() < kPageSize) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const std::size_t length = 20 + (state >> 33) % 101;
    page += "<p>" + std::string(length - 7, 'x') + "</p>" + line_end;
    if (page.size() > kPageSize / 2 && page.find("<!--", page.size() - 200) == std::string::npos &&
        page.size() < kPageSize / 2 + 200) {
      page += std::string("<!-- QUOTE HERE -->") + line_end;
    }
  }
  return page;
}

const std::string& Page(bool crlf) {
  static const std::string lf = MakePage("\n");
  static const std::string crlf_page = MakePage("\r\n");
  return crlf ? crlf_page : lf;
}

template <typename Consumer>
void FeedInChunks(const std::string& page, Consumer&& feed) {
  for (std::size_t at = 0; at < page.size(); at += kChunkSize) {
    feed(std::string_view(page).substr(at, kChunkSize));
  }
}

// One scan of the page, a window at a time as the passes do it.
void ScanPage(benchmark::State& state) {
  const auto path = static_cast<insertquote::ScanPath>(state.range(0));
  if (!insertquote::ScanPathAvailable(path)) {
    state.SkipWithError("this processor lacks the instructions");
    return;
  }
  const insertquote::ScanPath saved = insertquote::ActiveScanPath();
  insertquote::UseScanPath(path);
  state.SetLabel(insertquote::ScanPathName(path));
  const std::string& page = Page(false);
  insertquote::BlockMasks masks[insertquote::kWindowBlocks];
  for (auto _ : state) {
    std::uint64_t seen = 0;
    for (std::size_t at = 0; at < page.size(); at += insertquote::kWindowSize) {
      const char* window = page.data() + at;
      const std::size_t size = std::min(insertquote::kWindowSize, page.size() - at);
      const std::size_t blocks = insertquote::ScanBlocks(window, window + size, masks);
      for (std::size_t b = 0; b < blocks; ++b) seen += masks[b].lf;
    }
    benchmark::DoNotOptimize(seen);
  }
  insertquote::UseScanPath(saved);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(ScanPage)
    ->ArgName("path")
    ->Arg(static_cast<int>(insertquote::ScanPath::kPlain))
    ->Arg(static_cast<int>(insertquote::ScanPath::kSse2))
    ->Arg(static_cast<int>(insertquote::ScanPath::kAvx2))
    ->Unit(benchmark::kMillisecond);

class DiscardingSink : public ByteSink {
 public:
  void Write(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

void RewriteTemplate(benchmark::State& state) {
  const std::string& page = Page(state.range(0) != 0);
  for (auto _ : state) {
    DiscardingSink sink;
    insertquote::TemplateRewriter rewriter("A quotation of a moderate length.", sink);
    FeedInChunks(page, [&](std::string_view chunk) { rewriter.Feed(chunk); });
    rewriter.Finish();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(RewriteTemplate)->ArgName("crlf")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ChooseQuotation(benchmark::State& state) {
  const std::string& quotes = Page(false);
  for (auto _ : state) {
    insertquote::RandomSource random(43200000);
    insertquote::QuoteChooser chooser(random);
    FeedInChunks(quotes, [&](std::string_view chunk) { chooser.Feed(chunk); });
    chooser.Finish();
    benchmark::DoNotOptimize(chooser.quotation().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(quotes.size()));
}
BENCHMARK(ChooseQuotation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
