/*
 * Checks two byte strings for equality as a gtest assertion. On a difference it reports both
 * sizes, the first differing offset, and escaped 24-byte excerpts of both strings taken from the
 * same starting offset.
 */
#include "support/page_compare.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace insertquote::test {

namespace {

// Up to 24 bytes from `at`, printable ASCII as it is, the rest as \xNN.
std::string Excerpt(std::string_view bytes, std::size_t at) {
  std::string shown;
  for (std::size_t i = at; i < bytes.size() && i < at + 24; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // A backslash is escaped too (as \x5C), so a literal one cannot be read as the start of an
    // escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  return shown;
}

}  // namespace

::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto mismatch =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  // With four iterators, mismatch stops at the shorter end: for "abc" against "abcd", at is 3.
  const auto at = static_cast<std::size_t>(mismatch.first - actual.begin());
  // The excerpt starts up to 8 bytes before the difference: at 20 gives from 12, and at 3 gives 0.
  const std::size_t from = at < 8 ? 0 : at - 8;
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected; first"
         << " difference at offset " << at << ": from offset " << from << " got \""
         << Excerpt(actual, from) << "\", expected \"" << Excerpt(expected, from) << "\"";
}

}  // namespace insertquote::test
