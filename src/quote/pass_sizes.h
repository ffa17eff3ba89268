#pragma once

#include <algorithm>
#include <cstddef>

#include "quote/line_ends.h"

namespace insertquote {

// The sizes that decide where the pass's reads, scan windows and output
// buffer end. The program runs with the defaults, tuned on large pages;
// tests and fuzzers shrink them so that small inputs reach every boundary.
struct PassSizes {
  // Bytes asked of the template per read.
  std::size_t template_read = 256 * 1024;
  // The quotes are read in smaller pieces: the line-end count that follows
  // each read then finds the bytes still in the fastest caches.
  std::size_t quotes_read = 64 * 1024;
  // A scan window, in 64-byte blocks (1 to kWindowBlocks): its masks stay in
  // the fastest cache while its lines are handled.
  std::size_t window_blocks = kWindowBlocks;
  // The rewriter's output buffer: the result goes to the sink in pieces of
  // about this size.
  std::size_t output_buffer = 256 * 1024;
  // A run of unchanged CR LF lines at least this long goes to the sink by
  // itself rather than through the buffer: the copy it saves costs more
  // than the extra write.
  std::size_t direct_run = 16 * 1024;

  // The same sizes brought into their ranges: no size below 1, no window
  // above kWindowBlocks.
  PassSizes Checked() const {
    PassSizes sizes = *this;
    sizes.template_read = std::max<std::size_t>(sizes.template_read, 1);
    sizes.quotes_read = std::max<std::size_t>(sizes.quotes_read, 1);
    sizes.window_blocks = std::clamp<std::size_t>(sizes.window_blocks, 1, kWindowBlocks);
    sizes.output_buffer = std::max<std::size_t>(sizes.output_buffer, 1);
    return sizes;
  }
};

}  // namespace insertquote
