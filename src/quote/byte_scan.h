#pragma once

#include <cstddef>
#include <cstdint>

#include "quote/marker.h"

namespace insertquote {

// Where the bytes that matter lie in one 64-byte block: bit i stands for
// byte i of the block.
struct BlockMasks {
  std::uint64_t cr;      // CR, 0x0D
  std::uint64_t lf;      // LF, 0x0A
  std::uint64_t anchor;  // the marker's rare byte, kAnchorByte
};

inline constexpr char kAnchorByte = kQuoteMarker[kMarkerAnchor];

inline constexpr std::size_t kScanBlock = 64;

// The ways to compute the masks: a portable loop that every host has, and
// vector versions for x86 processors that have the instructions.
enum class ScanPath { kPlain, kSse2, kAvx2 };

// Fills masks[i] for the block at begin + 64 * i, one for every started
// block of [begin, end); the bits past `end` in the last block are clear.
// Returns the number of blocks.
std::size_t ScanBlocks(const char* begin, const char* end, BlockMasks* masks);

// The number of line ends in [begin, end): every CR, and every LF that does
// not follow a CR; `cr_before` says whether the byte before `begin` is a CR.
// Counts without locating, for the quotation's draw.
std::uint64_t CountLineEnds(const char* begin, const char* end, bool cr_before);

// Whether this processor and build can run `path`.
bool ScanPathAvailable(ScanPath path);
// The path ScanBlocks uses: the fastest available one, unless a test or a
// benchmark chose another with UseScanPath (which it must check is available).
ScanPath ActiveScanPath();
// The path a run starts with: AVX2, else SSE2, else the portable loop.
ScanPath FastestScanPath();
void UseScanPath(ScanPath path);
const char* ScanPathName(ScanPath path);

// The per-path scanners over whole blocks, for the dispatch and the tests;
// the vector ones are null where the build has none.
using BlockScanner = void (*)(const char* begin, std::size_t blocks, BlockMasks* masks);
void ScanBlocksPlain(const char* begin, std::size_t blocks, BlockMasks* masks);
extern const BlockScanner kScanBlocksSse2;
extern const BlockScanner kScanBlocksAvx2;
// Line-end counters over [begin, end) where begin[-1] is readable and
// counts as the byte before; the vector ones are null where the build has
// none.
using LineEndCounter = std::uint64_t (*)(const char* begin, const char* end);
std::uint64_t CountLineEndsPlain(const char* begin, const char* end);
extern const LineEndCounter kCountLineEndsSse2;
extern const LineEndCounter kCountLineEndsAvx2;
bool CpuHasSse2();
bool CpuHasAvx2();

}  // namespace insertquote
