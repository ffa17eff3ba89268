#include "quote/insert_quote.h"

#include <memory>

#include "platform/files.h"
#include "platform/process.h"
#include "quote/failure.h"
#include "quote/quote_chooser.h"
#include "quote/random_source.h"
#include "quote/template_rewriter.h"

namespace insertquote {

namespace {

constexpr std::size_t kReadChunkSize = 256 * 1024;
// The quotes are read in smaller pieces: the line-end count that follows
// each read then finds the bytes still in the fastest caches.
constexpr std::size_t kQuotesChunkSize = 64 * 1024;

template <typename Consumer>
void StreamInto(platform::InputFile& file, char* buffer, Consumer& consumer,
                std::size_t chunk_size = kReadChunkSize) {
  while (const std::size_t n = file.Read(buffer, chunk_size)) {
    consumer.Feed(std::string_view(buffer, n));
  }
  consumer.Finish();
}

}  // namespace

void InsertQuote(const std::string& quotes_path, const std::string& basic_path,
                 const std::string& result_path) {
  // Left uninitialised: a small file touches only the pages it fills.
  const std::unique_ptr<char[]> buffer(new char[kReadChunkSize]);

  RandomSource random(platform::MillisecondsSinceMidnightUtc());
  QuoteChooser chooser(random);
  {
    platform::InputFile quotes = platform::InputFile::Open(quotes_path);
    StreamInto(quotes, buffer.get(), chooser, kQuotesChunkSize);
  }

  platform::InputFile basic = platform::InputFile::Open(basic_path);
  // An empty quotes file leaves nothing to draw: the first index, 0, is
  // already out of bounds.
  if (!chooser.has_quotation()) {
    Raise(FailureKind::kStringListError, ListIndexMessage(0));
  }

  // Nothing is created before both inputs are open and the quotation is
  // known; the template streams straight into the result.
  auto result = platform::ResultFile::Create(result_path);
  TemplateRewriter rewriter(chooser.quotation(), *result);
  StreamInto(basic, buffer.get(), rewriter);
  // Closed first, so that RESULTFILE may name BASICFILE.
  basic.Close();
  result->Commit();
}

}  // namespace insertquote
