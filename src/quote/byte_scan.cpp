#include "quote/byte_scan.h"

#include <bit>
#include <cstring>

#include "quote/bits.h"

namespace insertquote {

namespace {

// Eight bytes at a time in a 64-bit word, byte i of memory in bits 8i to
// 8i + 7 (the order of little-endian processors; others swap it in).
std::uint64_t LoadWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The high bit of every byte of `word` that equals `byte`, and no other
// bit: exact, with no carries between bytes.
std::uint64_t MatchingBytes(std::uint64_t word, char byte) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t x = word ^ (0x0101010101010101u * static_cast<unsigned char>(byte));
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The high bits of the eight bytes gathered into the low eight bits.
std::uint64_t ByteBits(std::uint64_t high_bits) {
  return ((high_bits >> 7) * 0x0102040810204080u) >> 56;
}

// Whether this build and this processor have the path.
bool PathAvailable(ScanPath path) {
  switch (path) {
    case ScanPath::kAvx2: return CpuHasAvx2() && kScanBlocksAvx2 != nullptr;
    case ScanPath::kSse2: return CpuHasSse2() && kScanBlocksSse2 != nullptr;
    case ScanPath::kPlain: return true;
  }
  return false;
}

// The function of a path among its vector versions; the portable one for a
// path that is not available, so that none is ever missing.
template <typename Function>
Function ForPath(ScanPath path, Function avx2, Function sse2, Function plain) {
  Function chosen = nullptr;
  if (PathAvailable(path)) {
    chosen = path == ScanPath::kAvx2 ? avx2 : path == ScanPath::kSse2 ? sse2 : nullptr;
  }
  return chosen != nullptr ? chosen : plain;
}

BlockScanner ScannerFor(ScanPath path) {
  return ForPath<BlockScanner>(path, kScanBlocksAvx2, kScanBlocksSse2, ScanBlocksPlain);
}

LineEndCounter CounterFor(ScanPath path) {
  return ForPath<LineEndCounter>(path, kCountLineEndsAvx2, kCountLineEndsSse2, CountLineEndsPlain);
}

// AVX2 before SSE2: the wider compare halves the loads and mask moves.
ScanPath FastestPath() {
  if (PathAvailable(ScanPath::kAvx2)) return ScanPath::kAvx2;
  if (PathAvailable(ScanPath::kSse2)) return ScanPath::kSse2;
  return ScanPath::kPlain;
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
    for (unsigned w = 0; w < kScanBlock / 8; ++w) {
      const std::uint64_t word = LoadWord(block + 8 * w);
      m.cr |= ByteBits(MatchingBytes(word, '\r')) << (8 * w);
      m.lf |= ByteBits(MatchingBytes(word, '\n')) << (8 * w);
      m.anchor |= ByteBits(MatchingBytes(word, kAnchorByte)) << (8 * w);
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
  const char* p = begin;
  // The byte before p, as a high bit in the lowest byte's place.
  std::uint64_t cr_before = p[-1] == '\r' ? 0x80 : 0;
  for (; end - p >= 8; p += 8) {
    const std::uint64_t word = LoadWord(p);
    const std::uint64_t cr = MatchingBytes(word, '\r');
    const std::uint64_t lf = MatchingBytes(word, '\n');
    ends += CountBits(cr | (lf & ~((cr << 8) | cr_before)));
    cr_before = cr >> 56;
  }
  for (; p != end; ++p) ends += *p == '\r' || (*p == '\n' && p[-1] != '\r') ? 1 : 0;
  return ends;
}

std::uint64_t CountLineEnds(const char* begin, const char* end, bool cr_before) {
  if (begin == end) return 0;
  // The first byte by itself, so that the counters may read the byte
  // before each one they look at.
  const std::uint64_t first = *begin == '\r' || (*begin == '\n' && !cr_before) ? 1 : 0;
  return first + ActiveScanner().counter(begin + 1, end);
}

bool ScanPathAvailable(ScanPath path) { return PathAvailable(path); }

ScanPath ActiveScanPath() { return ActiveScanner().path; }

ScanPath FastestScanPath() { return FastestPath(); }

void UseScanPath(ScanPath path) {
  if (!PathAvailable(path)) path = ScanPath::kPlain;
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
