#include "quote/insert_quote.h"

#include <exception>
#include <memory>

#include "quote/failure.h"
#include "quote/quote_chooser.h"
#include "quote/random_source.h"
#include "quote/template_rewriter.h"

namespace insertquote {

namespace {

template <typename Consumer>
void StreamInto(InputStream& input, Consumer& consumer, std::size_t chunk_size) {
  for (std::string_view chunk; !(chunk = input.Read(chunk_size)).empty();) consumer.Feed(chunk);
  consumer.Finish();
}

// Hands bytes on until the first failure, then keeps that failure and drops
// the rest: the template is still read to its end, so that a failure to
// read it, which comes first, is the one reported.
class FailureHoldingSink final : public ByteSink {
 public:
  explicit FailureHoldingSink(ByteSink* sink) : sink_(sink) {}

  void Write(std::string_view bytes) override {
    if (sink_ == nullptr) return;
    try {
      sink_->Write(bytes);
    } catch (...) {
      held_ = std::current_exception();
      sink_ = nullptr;
    }
  }
  void RethrowHeld() const {
    if (held_) std::rethrow_exception(held_);
  }

 private:
  ByteSink* sink_;
  std::exception_ptr held_;
};

[[gnu::noinline]] std::exception_ptr EmptyQuotesFailure() {
  // An empty quotes file leaves nothing to draw: the first index, 0, is
  // already out of bounds.
  try {
    Raise(FailureKind::kStringListError, ListIndexMessage(0));
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

void InsertQuote(const std::string& quotes_path, const std::string& basic_path,
                 const std::string& result_path, FileAccess& files, std::uint64_t seed,
                 const PassSizes& sizes) {
  const PassSizes checked = sizes.Checked();
  RandomSource random(seed);
  QuoteChooser chooser(random, checked);
  {
    // Nothing is written while the quotes are read.
    const std::unique_ptr<InputStream> quotes = files.OpenInput(quotes_path, InputReading::kAlone);
    StreamInto(*quotes, chooser, checked.quotes_read);
  }

  std::unique_ptr<InputStream> basic =
      files.OpenInput(basic_path, InputReading::kWhileWritingResult);
  // A failure known before the template is read is reported after it.
  std::exception_ptr pending;
  std::unique_ptr<PendingResult> result;
  if (!chooser.has_quotation()) {
    pending = EmptyQuotesFailure();
  } else {
    try {
      result = files.CreateResult(result_path);
    } catch (...) {
      pending = std::current_exception();
    }
  }

  // The template streams straight into the result, which stays out of
  // sight until it is committed.
  FailureHoldingSink sink(result.get());
  TemplateRewriter rewriter(chooser.quotation(), sink, checked);
  StreamInto(*basic, rewriter, checked.template_read);
  // Closed first, so that RESULTFILE may name BASICFILE.
  basic.reset();
  if (pending) std::rethrow_exception(pending);
  sink.RethrowHeld();
  result->Commit();
}

}  // namespace insertquote
