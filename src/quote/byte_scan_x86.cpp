// Vector scanners for x86 processors. Each function is compiled for its own
// instruction set, so the rest of the program needs no special flags and
// runs on processors without them; the dispatch asks the processor first.
#include <immintrin.h>

#include "quote/byte_scan.h"

namespace insertquote {

namespace {

__attribute__((target("sse2"))) inline std::uint64_t Bits16(__m128i v, __m128i wanted) {
  return static_cast<std::uint64_t>(
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))));
}

__attribute__((target("sse2"))) inline std::uint64_t Matches16(__m128i a, __m128i b, __m128i c,
                                                               __m128i d, __m128i wanted) {
  return Bits16(a, wanted) | Bits16(b, wanted) << 16 | Bits16(c, wanted) << 32 |
         Bits16(d, wanted) << 48;
}

__attribute__((target("sse2"))) void ScanSse2(const char* begin, std::size_t blocks,
                                              BlockMasks* masks) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i anchor = _mm_set1_epi8('Q');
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

__attribute__((target("avx2"))) inline std::uint64_t Bits32(__m256i v, __m256i wanted) {
  return static_cast<std::uint64_t>(
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, wanted))));
}

__attribute__((target("avx2"))) inline std::uint64_t Matches32(__m256i low, __m256i high,
                                                               __m256i wanted) {
  return Bits32(low, wanted) | Bits32(high, wanted) << 32;
}

__attribute__((target("avx2"))) void ScanAvx2(const char* begin, std::size_t blocks,
                                              BlockMasks* masks) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i anchor = _mm256_set1_epi8('Q');
  for (std::size_t i = 0; i < blocks; ++i) {
    const auto* block = reinterpret_cast<const __m256i*>(begin + i * kScanBlock);
    const __m256i low = _mm256_loadu_si256(block);
    const __m256i high = _mm256_loadu_si256(block + 1);
    masks[i] = {Matches32(low, high, cr), Matches32(low, high, lf),
                Matches32(low, high, anchor)};
  }
}

}  // namespace

const BlockScanner kScanBlocksSse2 = ScanSse2;
const BlockScanner kScanBlocksAvx2 = ScanAvx2;

bool CpuHasSse2() { return __builtin_cpu_supports("sse2"); }
bool CpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

}  // namespace insertquote
