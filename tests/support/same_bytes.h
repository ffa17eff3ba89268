#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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
  auto hex = [](std::uint64_t value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (std::size_t i = 16; i-- > 0; value >>= 4) text[i] = kDigits[value & 15];
    return text;
  };
  auto failure = ::testing::AssertionFailure();
  failure << "the bytes differ: " << actual.size() << " bytes (hash " << hex(HashBytes(actual))
          << ") where " << expected.size() << " were expected (hash " << hex(HashBytes(expected))
          << "); first difference at offset " << at;
  if (at < actual.size() && at < expected.size()) {
    failure << ": byte " << int{static_cast<unsigned char>(actual[at])} << " where "
            << int{static_cast<unsigned char>(expected[at])} << " was expected";
  }
  return failure;
}

}  // namespace insertquote::test
