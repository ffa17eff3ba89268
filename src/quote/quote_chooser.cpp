#include "quote/quote_chooser.h"

#include "quote/bits.h"
#include "quote/line_ends.h"

namespace insertquote {

namespace {

// The line end with the given number (from 0) among the window's ends.
const char* NthLineEnd(const char* window, const std::uint64_t* ends, std::uint64_t n) {
  for (std::size_t b = 0;; ++b) {
    const std::uint64_t count = CountBits(ends[b]);
    if (n < count) {
      std::uint64_t bits = ends[b];
      for (; n > 0; --n) bits &= bits - 1;
      return window + b * kScanBlock + LowestBit(bits);
    }
    n -= count;
  }
}

// The last CR or LF in [begin, end), or null when there is none.
const char* LastLineEndByte(const char* begin, const char* end) {
  while (end != begin) {
    --end;
    if (*end == '\r' || *end == '\n') return end;
  }
  return nullptr;
}

}  // namespace

void QuoteChooser::Feed(std::string_view chunk) {
  if (chunk.empty()) return;
  const char* p = chunk.data();
  chunk_end_ = p + chunk.size();
  // The LF of a CR LF split between chunks belongs to no line.
  if (cr_before_ != 0 && *p == '\n') ++p;
  chunk_begin_ = p;
  std::uint64_t ends_in_chunk = 0;
  for (const char* window = p; window < chunk_end_; window += window_size_) {
    const char* window_end = chunk_end_ - window > static_cast<std::ptrdiff_t>(window_size_)
                                 ? window + window_size_
                                 : chunk_end_;
    const bool cr_before = window != p && window[-1] == '\r';
    const std::uint64_t ends = CountLineEnds(window, window_end, cr_before);
    if (ends != 0) DrawForWindow(window, window_end, cr_before, ends);
    ends_in_chunk += ends;
  }
  // The unfinished line at the end of the chunk waits for the next one.
  const char* last_end = LastLineEndByte(p, chunk_end_);
  if (ends_in_chunk == 0) {
    carry_.append(p, chunk_end_);
  } else {
    carry_.assign(AfterLineEnd(last_end, chunk_end_), chunk_end_);
  }
  cr_before_ = chunk_end_[-1] == '\r' ? 1 : 0;
}

void QuoteChooser::DrawForWindow(const char* window, const char* window_end, bool cr_before,
                                 std::uint64_t ends) {
  // The same draws, in the same order, as one line at a time; only the
  // last winner in the window matters, and it is rarely in this window.
  std::uint64_t winner = ends;
  for (std::uint64_t i = 0; i < ends; ++i) {
    if (random_.Below(++line_count_) == 0) winner = i;
  }
  if (winner == ends) return;
  BlockMasks masks[kWindowBlocks];
  std::uint64_t end_bits[kWindowBlocks] = {};  // rare: only for a window that holds the winner
  const std::size_t blocks = ScanBlocks(window, window_end, masks);
  std::uint64_t cr_in = cr_before ? 1 : 0;
  for (std::size_t b = 0; b < blocks; ++b) end_bits[b] = LineEndBits(masks[b], cr_in);
  const char* line_end = NthLineEnd(window, end_bits, winner);
  if (winner > 0) {
    const char* start = AfterLineEnd(NthLineEnd(window, end_bits, winner - 1), chunk_end_);
    quotation_.assign(start, line_end);
    return;
  }
  // The window's first line began before it: in this chunk, or in an
  // earlier one (its first part is then in carry_).
  const char* before = LastLineEndByte(chunk_begin_, window);
  if (before != nullptr) {
    quotation_.assign(AfterLineEnd(before, chunk_end_), line_end);
  } else {
    quotation_.assign(carry_);
    quotation_.append(chunk_begin_, line_end);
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
