#include "quote/byte_scan.h"

#include <cstring>

namespace insertquote {

namespace {

BlockScanner ScannerFor(ScanPath path) {
  switch (path) {
    case ScanPath::kAvx2: return CpuHasAvx2() ? kScanBlocksAvx2 : nullptr;
    case ScanPath::kSse2: return CpuHasSse2() ? kScanBlocksSse2 : nullptr;
    case ScanPath::kPlain: return ScanBlocksPlain;
  }
  return nullptr;
}

// AVX2 before SSE2: the wider compare halves the loads and mask moves.
ScanPath FastestPath() {
  if (ScannerFor(ScanPath::kAvx2) != nullptr) return ScanPath::kAvx2;
  if (ScannerFor(ScanPath::kSse2) != nullptr) return ScanPath::kSse2;
  return ScanPath::kPlain;
}

LineEndCounter CounterFor(ScanPath path) {
  switch (path) {
    case ScanPath::kAvx2: return CpuHasAvx2() ? kCountLineEndsAvx2 : nullptr;
    case ScanPath::kSse2: return CpuHasSse2() ? kCountLineEndsSse2 : nullptr;
    case ScanPath::kPlain: return CountLineEndsPlain;
  }
  return nullptr;
}

struct Active {
  ScanPath path;
  BlockScanner scanner;
  LineEndCounter counter;
};

Active& ActiveScanner() {
  static Active active{FastestPath(), ScannerFor(FastestPath()), CounterFor(FastestPath())};
  return active;
}

}  // namespace

void ScanBlocksPlain(const char* begin, std::size_t blocks, BlockMasks* masks) {
  for (std::size_t b = 0; b < blocks; ++b) {
    const char* block = begin + b * kScanBlock;
    BlockMasks m{0, 0, 0};
    for (unsigned i = 0; i < kScanBlock; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      m.cr |= block[i] == '\r' ? bit : 0;
      m.lf |= block[i] == '\n' ? bit : 0;
      m.anchor |= block[i] == kAnchorByte ? bit : 0;
    }
    masks[b] = m;
  }
}

std::size_t ScanBlocks(const char* begin, const char* end, BlockMasks* masks) {
  const auto size = static_cast<std::size_t>(end - begin);
  const std::size_t whole = size / kScanBlock;
  if (whole > 0) ActiveScanner().scanner(begin, whole, masks);
  const std::size_t rest = size % kScanBlock;
  if (rest == 0) return whole;
  // The last, partial block is scanned from a zeroed copy: zero bytes are
  // none of the bytes looked for, and nothing past `end` is read.
  char padded[kScanBlock] = {};
  std::memcpy(padded, begin + whole * kScanBlock, rest);
  ScanBlocksPlain(padded, 1, masks + whole);
  return whole + 1;
}

std::uint64_t CountLineEndsPlain(const char* begin, const char* end) {
  std::uint64_t ends = 0;
  for (const char* p = begin; p != end; ++p) {
    ends += *p == '\r' || (*p == '\n' && p[-1] != '\r') ? 1 : 0;
  }
  return ends;
}

std::uint64_t CountLineEnds(const char* begin, const char* end, bool cr_before) {
  if (begin == end) return 0;
  // The first byte by itself, so that the counters may read the byte
  // before each one they look at.
  const std::uint64_t first = *begin == '\r' || (*begin == '\n' && !cr_before) ? 1 : 0;
  return first + ActiveScanner().counter(begin + 1, end);
}

bool ScanPathAvailable(ScanPath path) { return ScannerFor(path) != nullptr; }

ScanPath ActiveScanPath() { return ActiveScanner().path; }

ScanPath FastestScanPath() { return FastestPath(); }

void UseScanPath(ScanPath path) {
  ActiveScanner() = {path, ScannerFor(path), CounterFor(path)};
}

const char* ScanPathName(ScanPath path) {
  switch (path) {
    case ScanPath::kAvx2: return "avx2";
    case ScanPath::kSse2: return "sse2";
    case ScanPath::kPlain: return "plain";
  }
  return "?";
}

}  // namespace insertquote
