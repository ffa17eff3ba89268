#pragma once

#include <cstddef>
#include <cstdint>

namespace insertquote {

// Where the bytes that matter lie in one 64-byte block: bit i stands for
// byte i of the block.
struct BlockMasks {
  std::uint64_t cr;      // CR, 0x0D
  std::uint64_t lf;      // LF, 0x0A
  std::uint64_t anchor;  // the marker's rare byte, 'Q'
};

inline constexpr std::size_t kScanBlock = 64;

// The ways to compute the masks: a portable loop that every host has, and
// vector versions for x86 processors that have the instructions.
enum class ScanPath { kPlain, kSse2, kAvx2 };

// Fills masks[i] for the block at begin + 64 * i, one for every started
// block of [begin, end); the bits past `end` in the last block are clear.
// Returns the number of blocks.
std::size_t ScanBlocks(const char* begin, const char* end, BlockMasks* masks);

// Whether this processor and build can run `path`.
bool ScanPathAvailable(ScanPath path);
// The path ScanBlocks uses: the fastest available one, unless a test or a
// benchmark chose another with UseScanPath (which it must check is available).
ScanPath ActiveScanPath();
void UseScanPath(ScanPath path);
const char* ScanPathName(ScanPath path);

// The per-path scanners over whole blocks, for the dispatch and the tests;
// the vector ones are null where the build has none.
using BlockScanner = void (*)(const char* begin, std::size_t blocks, BlockMasks* masks);
void ScanBlocksPlain(const char* begin, std::size_t blocks, BlockMasks* masks);
extern const BlockScanner kScanBlocksSse2;
extern const BlockScanner kScanBlocksAvx2;
bool CpuHasSse2();
bool CpuHasAvx2();

}  // namespace insertquote
