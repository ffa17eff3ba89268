// Vector scanners for x86 processors. Each function is compiled for its own
// instruction set, so the rest of the program needs no special flags and
// runs on processors without them; the dispatch asks the processor first.
#include <immintrin.h>

#include "quote/byte_scan.h"

namespace insertquote {

namespace {

// _mm_movemask_epi8 puts one bit per byte of the 16 that equals `wanted`, byte 0 in bit 0.
__attribute__((target("sse2"))) inline std::uint64_t Bits16(__m128i v, __m128i wanted) {
  return static_cast<std::uint64_t>(
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))));
}

// The four 16-byte pieces, in memory order, fill bits 0-15, 16-31, 32-47 and 48-63, so bit i
// stands for byte i of the block.
__attribute__((target("sse2"))) inline std::uint64_t Matches16(__m128i a, __m128i b, __m128i c,
                                                               __m128i d, __m128i wanted) {
  return Bits16(a, wanted) | Bits16(b, wanted) << 16 | Bits16(c, wanted) << 32 |
         Bits16(d, wanted) << 48;
}

// Reads exactly 64 bytes per block with unaligned loads, since blocks start wherever `begin`
// points; the partial last block is ScanBlocks' to handle.
__attribute__((target("sse2"))) void ScanSse2(const char* begin, std::size_t blocks,
                                              BlockMasks* masks) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i anchor = _mm_set1_epi8(kAnchorByte);
  for (std::size_t i = 0; i < blocks; ++i) {
    const auto* block = reinterpret_cast<const __m128i*>(begin + i * kScanBlock);
    const __m128i a = _mm_loadu_si128(block);
    const __m128i b = _mm_loadu_si128(block + 1);
    const __m128i c = _mm_loadu_si128(block + 2);
    const __m128i d = _mm_loadu_si128(block + 3);
    masks[i] = {Matches16(a, b, c, d, cr), Matches16(a, b, c, d, lf),
                Matches16(a, b, c, d, anchor)};
  }
}

// The movemask comes back as an int whose sign bit is byte 31's match; going through uint32 keeps
// that bit from spreading into bits 32-63 when widened.
__attribute__((target("avx2"))) inline std::uint64_t Bits32(__m256i v, __m256i wanted) {
  return static_cast<std::uint64_t>(
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, wanted))));
}

__attribute__((target("avx2"))) inline std::uint64_t Matches32(__m256i low, __m256i high,
                                                               __m256i wanted) {
  return Bits32(low, wanted) | Bits32(high, wanted) << 32;
}

// The same as ScanSse2, with two 32-byte halves filling bits 0-31 and 32-63.
__attribute__((target("avx2"))) void ScanAvx2(const char* begin, std::size_t blocks,
                                              BlockMasks* masks) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i anchor = _mm256_set1_epi8(kAnchorByte);
  for (std::size_t i = 0; i < blocks; ++i) {
    const auto* block = reinterpret_cast<const __m256i*>(begin + i * kScanBlock);
    const __m256i low = _mm256_loadu_si256(block);
    const __m256i high = _mm256_loadu_si256(block + 1);
    masks[i] = {Matches32(low, high, cr), Matches32(low, high, lf), Matches32(low, high, anchor)};
  }
}

// Line ends are counted in byte lanes: each compare gives -1 where it
// holds, subtracted from a per-lane counter that is summed before it can
// overflow. A line end is a CR, or an LF whose byte before is no CR.
constexpr int kLaneRounds = 255;

// Each chunk also loads from p - 1, so begin[-1] must be readable.
__attribute__((target("sse2"))) std::uint64_t CountSse2(const char* begin, const char* end) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  std::uint64_t total = 0;
  const char* p = begin;
  while (end - p >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (int round = 0; round < kLaneRounds && end - p >= 16; ++round, p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // The bytes shifted back by one: lane k holds the byte before lane k, so an LF right after a
      // CR is dropped even across chunk edges. In "a\r\nb", lane 1 counts and lane 2 does not.
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
      const __m128i ends =
          _mm_or_si128(_mm_cmpeq_epi8(bytes, cr),
                       _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(bytes, lf)));
      // A lane that holds a line end is -1, so subtracting adds 1; a lane gains at most 1 per
      // round, so 255 rounds reach at most 255, the most a byte holds.
      lanes = _mm_sub_epi8(lanes, ends);
    }
    // Summing against zero adds each group of 8 lanes into a 64-bit half, at most 8 * 255 = 2040,
    // so reading the low 32 bits of each half is exact.
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
  // Fewer than 16 bytes remain; the plain counter reads p[-1] too, so a CR in the last chunk still
  // drops an LF at p.
  return total + CountLineEndsPlain(p, end);
}

__attribute__((target("avx2"))) std::uint64_t CountAvx2(const char* begin, const char* end) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  std::uint64_t total = 0;
  const char* p = begin;
  while (end - p >= 32) {
    __m256i lanes = _mm256_setzero_si256();
    for (int round = 0; round < kLaneRounds && end - p >= 32; ++round, p += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
      const __m256i ends = _mm256_or_si256(
          _mm256_cmpeq_epi8(bytes, cr),
          _mm256_andnot_si256(_mm256_cmpeq_epi8(before, cr), _mm256_cmpeq_epi8(bytes, lf)));
      lanes = _mm256_sub_epi8(lanes, ends);
    }
    // Four 64-bit group sums; the two 128-bit halves are added first, then the two lanes left,
    // each at most 4 * 2040.
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si32(half)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half)));
  }
  // Fewer than 32 bytes remain, counted with the same rule from the byte before p.
  return total + CountLineEndsPlain(p, end);
}

}  // namespace

// These are never null, so on x86 the dispatch's choice rests only on what the processor reports.
const BlockScanner kScanBlocksSse2 = ScanSse2;
const BlockScanner kScanBlocksAvx2 = ScanAvx2;
const LineEndCounter kCountLineEndsSse2 = CountSse2;
const LineEndCounter kCountLineEndsAvx2 = CountAvx2;

// Asks the running processor, not the build, so a binary built without these flags still uses them
// where present.
bool CpuHasSse2() { return __builtin_cpu_supports("sse2"); }
bool CpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

}  // namespace insertquote
