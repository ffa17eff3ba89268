#pragma once

#include <gtest/gtest.h>

#include <string_view>

namespace insertquote::test {

// Whether two byte strings are equal; on a difference, says where: both
// sizes, the first differing offset and a few escaped bytes around it.
// Large pages are compared with this, never with EXPECT_EQ, whose line diff
// grows with the square of the lines.
::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected);

}  // namespace insertquote::test
