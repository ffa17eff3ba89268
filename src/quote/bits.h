#pragma once

#include <cstdint>

namespace insertquote {

// The bit operations of the line scanners, on one 64-bit mask at a time.

// The number of set bits, without a library call on processors where the
// build cannot assume a population-count instruction.
inline unsigned CountBits(std::uint64_t bits) {
  bits = bits - ((bits >> 1) & 0x5555555555555555u);
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((bits * 0x0101010101010101u) >> 56);
}

// The index of the lowest set bit; `bits` is not 0.
inline unsigned LowestBit(std::uint64_t bits) {
  return static_cast<unsigned>(__builtin_ctzll(bits));
}

}  // namespace insertquote
