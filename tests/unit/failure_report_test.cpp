#include "driver/failure_report.h"

#include <gtest/gtest.h>

#include <string>

namespace insertquote {
namespace {

struct ReportCase {
  const char* name;
  std::string message;
  std::uintptr_t offset;
  std::string text;
};

const ReportCase kReports[] = {
    {"FullStopAdded", "Cannot open file q.txt", 0x1A2B,
     "Exception EFOpenError in module insertquote at 00001A2B.\nCannot open file q.txt."},
    {"NoSecondFullStop", "Cannot open file notes.", 0xABCDEF12,
     "Exception EFOpenError in module insertquote at ABCDEF12.\nCannot open file notes."},
    {"EmptyMessageLeavesSecondLineEmpty", "", 0,
     "Exception EFOpenError in module insertquote at 00000000.\n"},
    {"MessageKeptUnchanged", "Cannot open file  a\tb\xFF", 0xFFFFFFFF,
     "Exception EFOpenError in module insertquote at FFFFFFFF.\nCannot open file  a\tb\xFF."},
};

class FailureReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(FailureReportTest, BuildsText) {
  EXPECT_EQ(FailureReportText("EFOpenError", "insertquote", GetParam().offset,
                              GetParam().message),
            GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureReportTest, ::testing::ValuesIn(kReports),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(FailureReport, CutAfter1024Characters) {
  const std::string text =
      FailureReportText("EFCreateError", "iq.exe", 1, "Cannot create file " + std::string(2000, 'p'));
  ASSERT_EQ(text.size(), 1024u);
  EXPECT_EQ(text.substr(0, 57), "Exception EFCreateError in module iq.exe at 00000001.\nCan");
  EXPECT_EQ(text.back(), 'p');
}

}  // namespace
}  // namespace insertquote
