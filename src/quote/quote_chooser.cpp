#include "quote/quote_chooser.h"

namespace insertquote {

void QuoteChooser::Feed(std::string_view chunk) {
  splitter_.Feed(chunk, [this](std::string_view line) { OnLine(line); });
}

void QuoteChooser::Finish() {
  splitter_.Finish([this](std::string_view line) { OnLine(line); });
}

void QuoteChooser::OnLine(std::string_view line) {
  ++line_count_;
  if (random_.Below(line_count_) == 0) quotation_.assign(line);
}

}  // namespace insertquote
