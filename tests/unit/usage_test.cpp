/*
 * Checks the usage text UsageText builds from a program name: the exact three CR LF lines for one
 * name, and that another name leads the text and appears in the usage line.
 */
#include "driver/usage.h"

#include <gtest/gtest.h>

#include "support/constants.h"

namespace insertquote {
namespace {

TEST(Usage, ThreeLinesEachEndedByCrLf) {
  EXPECT_EQ(UsageText("insertquote"), "insertquote, version " + test::kExpectedVersion +
                                          ", Copyright (c) 2026 the insertquote authors\r\n"
                                          "Not enough actual parameters.\r\n"
                                          "Usage: insertquote QUOTESFILE BASICFILE RESULTFILE\r\n");
}

TEST(Usage, NamesTheProgramFileInBothLines) {
  const std::string text = UsageText("IQ.EXE");
  // rfind starting at position 0 can only match at the start, so a result of 0 means the text
  // begins with the name and version.
  EXPECT_EQ(text.rfind("IQ.EXE, version " + test::kExpectedVersion + ", ", 0), 0u);
  EXPECT_NE(text.find("\r\nUsage: IQ.EXE QUOTESFILE BASICFILE RESULTFILE\r\n"), std::string::npos);
}

}  // namespace
}  // namespace insertquote
