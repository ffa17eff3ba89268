#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quote/bits.h"
#include "quote/byte_scan.h"
#include "quote/line_ends.h"

namespace insertquote {

// Splits a byte stream into lines as it arrives, chunk by chunk.
//
// CR LF, a lone CR and a lone LF each end one line; every other byte, NUL
// included, belongs to its line. A line end at the very end of the stream
// adds no empty line; a last line without a line end is still a line.
//
// Lines that lie whole inside a chunk are handed out as views into that
// chunk, so the common case copies nothing. Only the unfinished line at the
// end of a chunk is carried over, which bounds memory by the longest line.
class LineSplitter {
 public:
  // Calls on_line(std::string_view) for every line that `chunk` completes.
  // A view is valid only during its call.
  template <typename OnLine>
  void Feed(std::string_view chunk, OnLine&& on_line);

  // Ends the stream: hands out the last line if it had no line end.
  template <typename OnLine>
  void Finish(OnLine&& on_line);

 private:
  std::string carry_;     // the unfinished line so far
  bool skip_lf_ = false;  // a CR ended the last chunk: its LF may follow
};

template <typename OnLine>
void LineSplitter::Feed(std::string_view chunk, OnLine&& on_line) {
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  if (p == end) return;
  if (skip_lf_) {
    skip_lf_ = false;
    if (*p == '\n') ++p;
  }
  // One scan finds every CR and LF of a window; the lines are then read off
  // its bits, lowest first.
  const char* line_start = p;
  BlockMasks masks[kWindowBlocks];
  std::uint64_t cr_before = 0;
  for (const char* window = p; window < end; window += kWindowSize) {
    const char* window_end =
        end - window > static_cast<std::ptrdiff_t>(kWindowSize) ? window + kWindowSize : end;
    const std::size_t blocks = ScanBlocks(window, window_end, masks);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint64_t ends = LineEndBits(masks[b], cr_before);
      const char* block = window + b * kScanBlock;
      for (; ends != 0; ends &= ends - 1) {
        const char* line_end = block + LowestBit(ends);
        if (carry_.empty()) {
          on_line(std::string_view(line_start, static_cast<size_t>(line_end - line_start)));
        } else {
          carry_.append(line_start, line_end);
          on_line(std::string_view(carry_));
          carry_.clear();
        }
        line_start = AfterLineEnd(line_end, end);
      }
    }
  }
  // A CR that ends the chunk may be the first half of a CR LF.
  if (line_start == end && end[-1] == '\r') skip_lf_ = true;
  carry_.append(line_start, end);
}

template <typename OnLine>
void LineSplitter::Finish(OnLine&& on_line) {
  if (!carry_.empty()) on_line(std::string_view(carry_));
  carry_.clear();
  skip_lf_ = false;
}

}  // namespace insertquote
