// The comparison that the tests use for large outputs: a difference in
// texts of any size gives a short message that says where it is.
#include "support/same_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace insertquote::test {
namespace {

std::string Lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

TEST(SameBytes, EqualTextsPass) {
  const std::string text = Lines(1000);
  EXPECT_TRUE(SameBytes("a", "b", text, std::string(text)));
  EXPECT_TRUE(SameBytes("a", "b", "", ""));
}

// 200,000 lines with one byte changed: the message stays short and
// points at the byte, with both sizes and hashes.
TEST(SameBytes, DifferenceInAHugeTextGivesAShortMessage) {
  const std::string expected = Lines(200000);
  std::string actual = expected;
  const std::size_t at = expected.find("line 123456\r\n") + 5;
  actual[at] = 'X';
  const ::testing::AssertionResult result = SameBytes("out", "want", actual, expected);
  ASSERT_FALSE(result);
  const std::string message = result.message();
  EXPECT_LT(message.size(), 600u) << message;
  EXPECT_NE(message.find("first difference at offset " + std::to_string(at) + " (line 123457 "),
            std::string::npos)
      << message;
  const std::string size = std::to_string(expected.size()) + " bytes, FNV-1a ";
  EXPECT_NE(message.find("actual:   " + size), std::string::npos) << message;
  EXPECT_NE(message.find("expected: " + size), std::string::npos) << message;
  EXPECT_NE(message.find("\\r\\nline X23456\\r\\n"), std::string::npos) << message;
  EXPECT_NE(message.find("\\r\\nline 123456\\r\\n"), std::string::npos) << message;
}

// A text that stops early: the difference is where the shorter one ends.
TEST(SameBytes, TruncatedTextIsNamedAsShorter) {
  const std::string expected = Lines(5000);
  const std::string actual = expected.substr(0, 7000);
  const ::testing::AssertionResult result = SameBytes("out", "want", actual, expected);
  ASSERT_FALSE(result);
  const std::string message = result.message();
  EXPECT_NE(message.find("offset 7000 "), std::string::npos) << message;
  EXPECT_NE(message.find("where the shorter one ends"), std::string::npos) << message;
  EXPECT_NE(message.find("actual   [6968, 7000)"), std::string::npos) << message;
  EXPECT_NE(message.find("expected [6968, 7032)"), std::string::npos) << message;
}

// Bytes that would not show, or would disturb the message, are escaped.
TEST(SameBytes, EveryByteShows) {
  const ::testing::AssertionResult result =
      SameBytes("out", "want", std::string("a\0\x80\"\\\r\n", 7), "b");
  ASSERT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find(R"("a\x00\x80\"\\\r\n")"), std::string::npos)
      << result.message();
}

}  // namespace
}  // namespace insertquote::test
