#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace insertquote::test {

// A hash of the bytes (FNV-1a, 64 bits), to tell two large texts apart in
// a message without printing them.
inline std::uint64_t HashBytes(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3u;
  }
  return hash;
}

// Whether `actual` holds exactly the bytes of `expected`. On a difference
// it says the sizes, the hashes and the first offset where they part, and
// never prints the texts: a framework's diff of two large texts grows with
// the square of their lines.
inline ::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  auto failure = ::testing::AssertionFailure();
  failure << "the bytes differ: " << actual.size() << " bytes (hash " << std::hex
          << HashBytes(actual) << ") where " << std::dec << expected.size()
          << " were expected (hash " << std::hex << HashBytes(expected) << std::dec
          << "); first difference at offset " << at;
  if (at < actual.size() && at < expected.size()) {
    failure << ": byte 0x" << std::hex << int{static_cast<unsigned char>(actual[at])} << " where 0x"
            << int{static_cast<unsigned char>(expected[at])} << std::dec << " was expected";
  }
  return failure;
}

}  // namespace insertquote::test
