#include "quote/quote_chooser.h"

#include "quote/line_ends.h"

namespace insertquote {

namespace {

// The line end with the given number (from 0) among the window's ends.
const char* NthLineEnd(const char* window, const BlockMasks* masks, std::size_t blocks,
                       std::uint64_t cr_before, std::uint64_t n) {
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint64_t ends = LineEndBits(masks[b], cr_before);
    const auto count = std::uint64_t{CountBits(ends)};
    if (n < count) {
      for (; n > 0; --n) ends &= ends - 1;
      return window + b * kScanBlock + LowestBit(ends);
    }
    n -= count;
  }
  return nullptr;  // not reached: the caller counted the ends
}

}  // namespace

void QuoteChooser::Feed(std::string_view chunk) {
  if (chunk.empty()) return;
  const char* p = chunk.data();
  chunk_end_ = p + chunk.size();
  // The LF of a CR LF split between chunks belongs to no line.
  if (cr_before_ != 0 && *p == '\n') ++p;
  cr_before_ = 0;
  chunk_begin_ = p;
  line_start_ = carry_.empty() ? p : nullptr;
  BlockMasks masks[kWindowBlocks];
  for (const char* window = p; window < chunk_end_; window += kWindowSize) {
    const char* window_end = chunk_end_ - window > static_cast<std::ptrdiff_t>(kWindowSize)
                                 ? window + kWindowSize
                                 : chunk_end_;
    const std::size_t blocks = ScanBlocks(window, window_end, masks);
    ChooseInWindow(window, masks, blocks);
  }
  if (line_start_ == nullptr) {
    carry_.append(p, chunk_end_);
  } else {
    carry_.assign(line_start_, chunk_end_);
  }
  cr_before_ = chunk_end_[-1] == '\r' ? 1 : 0;
}

void QuoteChooser::ChooseInWindow(const char* window, const BlockMasks* masks,
                                  std::size_t blocks) {
  const std::uint64_t cr_at_start = cr_before_;
  std::uint64_t ends = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    ends += CountBits(LineEndBits(masks[b], cr_before_));
  }
  if (ends == 0) return;
  // The same draws, in the same order, as one line at a time; only the
  // last winner in the window matters.
  std::uint64_t winner = ends;
  for (std::uint64_t i = 0; i < ends; ++i) {
    if (random_.Below(++line_count_) == 0) winner = i;
  }
  if (winner != ends) {
    const char* winner_end = NthLineEnd(window, masks, blocks, cr_at_start, winner);
    if (winner > 0) {
      line_start_ = AfterLineEnd(
          NthLineEnd(window, masks, blocks, cr_at_start, winner - 1), chunk_end_);
    }
    TakeLine(winner_end);
  }
  const char* last_end = NthLineEnd(window, masks, blocks, cr_at_start, ends - 1);
  line_start_ = AfterLineEnd(last_end, chunk_end_);
  carry_.clear();
}

void QuoteChooser::TakeLine(const char* line_end) {
  if (line_start_ == nullptr) {
    quotation_.assign(carry_);
    quotation_.append(chunk_begin_, line_end);
  } else {
    quotation_.assign(line_start_, line_end);
  }
}

void QuoteChooser::Finish() {
  // A last line without a line end is still a line.
  if (!carry_.empty()) {
    if (random_.Below(++line_count_) == 0) quotation_.assign(carry_);
  }
  carry_.clear();
  cr_before_ = 0;
}

}  // namespace insertquote
