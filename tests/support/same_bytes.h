#pragma once

// Compares two byte strings of any size. EXPECT_EQ on two large texts
// prints both whole and, when they hold many lines, builds a line diff
// whose size grows with the product of their line counts (gigabytes for
// a few hundred thousand lines). A difference here is reported instead
// by the two sizes, a hash of each, the first offset where they differ
// (with its line number) and a short window of each around that offset,
// escaped so that every byte shows: a few hundred bytes, whatever the
// sizes.
//
//   EXPECT_SAME_BYTES(ReadFile(path), expected);
//   ASSERT_SAME_BYTES(run.standard_output, expected) << "more context";

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

namespace insertquote::test {

namespace same_bytes {

// FNV-1a, 64 bits: enough to tell two texts of equal size apart at a
// glance, and to recognise the same wrong text in two failures.
inline std::uint64_t Hash(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

inline std::string Hex(std::uint64_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) {
    text[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 0xF];
  }
  return text;
}

// The bytes in double quotes, CR and LF as \r and \n, other control
// bytes, quotes, backslashes and bytes from 0x7F on as escapes.
inline std::string Escaped(std::string_view bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      text += "\\x" + Hex(byte, 2);
    } else {
      text += c;
    }
  }
  return text + "\"";
}

inline constexpr std::size_t kContext = 32;  // bytes shown before and after

}  // namespace same_bytes

// A predicate formatter for EXPECT_PRED_FORMAT2; use the macros below.
inline ::testing::AssertionResult SameBytes(const char* actual_expression,
                                            const char* expected_expression,
                                            std::string_view actual, std::string_view expected) {
  using namespace same_bytes;
  if (actual == expected) return ::testing::AssertionSuccess();
  const std::size_t common = std::min(actual.size(), expected.size());
  std::size_t at = 0;
  while (at < common && actual[at] == expected[at]) ++at;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(expected.data(), expected.data() + at, '\n'));
  const std::size_t from = at - std::min(at, kContext);
  const auto window = [&](std::string_view bytes) {
    std::ostringstream shown;
    if (from >= bytes.size()) {
      shown << "(ends at " << bytes.size() << ")";
    } else {
      const std::string_view part = bytes.substr(from, at - from + kContext);
      shown << "[" << from << ", " << from + part.size() << "): " << Escaped(part);
    }
    return shown.str();
  };
  std::ostringstream message;
  message << actual_expression << " differs from " << expected_expression << "\n"
          << "  actual:   " << actual.size() << " bytes, FNV-1a " << Hex(Hash(actual), 16) << "\n"
          << "  expected: " << expected.size() << " bytes, FNV-1a " << Hex(Hash(expected), 16)
          << "\n"
          << "  first difference at offset " << at << " (line " << line << " of the expected)"
          << (at == common ? ", where the shorter one ends" : "") << "\n"
          << "  actual   " << window(actual) << "\n"
          << "  expected " << window(expected);
  return ::testing::AssertionFailure() << message.str();
}

}  // namespace insertquote::test

#define EXPECT_SAME_BYTES(actual, expected) \
  EXPECT_PRED_FORMAT2(::insertquote::test::SameBytes, actual, expected)
#define ASSERT_SAME_BYTES(actual, expected) \
  ASSERT_PRED_FORMAT2(::insertquote::test::SameBytes, actual, expected)
