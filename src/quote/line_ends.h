#pragma once

#include <cstddef>
#include <cstdint>

#include "quote/byte_scan.h"

namespace insertquote {

// Chunks are scanned a window at a time, so that the masks of a window stay
// in the fastest cache while the lines they mark are handled.
inline constexpr std::size_t kWindowBlocks = 64;
inline constexpr std::size_t kWindowSize = kWindowBlocks * kScanBlock;

// One bit per line end, at its first byte: every CR, and every LF that does
// not directly follow a CR (that LF belongs to the CR's line end).
// `cr_before` says whether the byte before the block was a CR; it is updated
// for the next block.
inline std::uint64_t LineEndBits(const BlockMasks& masks, std::uint64_t& cr_before) {
  const std::uint64_t ends = masks.cr | (masks.lf & ~((masks.cr << 1) | cr_before));
  cr_before = masks.cr >> 63;
  return ends;
}

// Where the next line starts after the line end at `end_at` (a CR or an
// LF); `stop` is the end of the bytes at hand.
inline const char* AfterLineEnd(const char* end_at, const char* stop) {
  const char* next = end_at + 1;
  if (*end_at == '\r' && next != stop && *next == '\n') ++next;
  return next;
}

}  // namespace insertquote
