#include "driver/usage.h"

#include <gtest/gtest.h>

namespace insertquote {
namespace {

TEST(Usage, ThreeLinesEachEndedByCrLf) {
  EXPECT_EQ(UsageText("insertquote"),
            "insertquote, version 3.1, Copyright (c) 2026 the insertquote authors\r\n"
            "Not enough actual parameters.\r\n"
            "Usage: insertquote QUOTESFILE BASICFILE RESULTFILE\r\n");
}

TEST(Usage, NamesTheProgramFileInBothLines) {
  const std::string text = UsageText("IQ.EXE");
  EXPECT_EQ(text.rfind("IQ.EXE, version 3.1, ", 0), 0u);
  EXPECT_NE(text.find("\r\nUsage: IQ.EXE QUOTESFILE BASICFILE RESULTFILE\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace insertquote
