/*
 * Checks the text of a failure report: a first line "Exception <kind> in module <module> at
 * <offset>." and then the message on the second line. The offset is printed as eight zero-padded
 * uppercase hex digits, so 0x1A2B becomes 00001A2B. A full stop is added unless the message
 * already ends with one, and an empty message gets none. The whole text is cut at 1024 characters.
 * FormatFailureReport must write the same text into a caller's buffer.
 */
#include "driver/failure_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace insertquote {
namespace {

struct ReportCase {
  const char* name;
  std::string message;
  // Printed zero-padded to eight hex digits, so 0 gives 00000000 and 0xFFFFFFFF gives FFFFFFFF.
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
  EXPECT_EQ(FailureReportText("EFOpenError", "insertquote", GetParam().offset, GetParam().message),
            GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureReportTest, ::testing::ValuesIn(kReports),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(FailureReport, CutAfter1024Characters) {
  const std::string text = FailureReportText("EFCreateError", "iq.exe", 1,
                                             "Cannot create file " + std::string(2000, 'p'));
  ASSERT_EQ(text.size(), 1024u);
  // The first line is 10 + 13 + 11 + 6 + 4 + 8 + 1 + 1 = 54 characters with its line break, so 57
  // characters reach the "Can" of the message.
  EXPECT_EQ(text.substr(0, 57), "Exception EFCreateError in module iq.exe at 00000001.\nCan");
  // The cut falls inside the run of 2000 'p's, well before the full stop would be added, so the
  // last character is still a 'p'.
  EXPECT_EQ(text.back(), 'p');
}

// The report of exhausted memory is formatted into a fixed buffer ahead of
// time: the same text, cut at the same length, with nothing written past it.
TEST(FailureReport, FormattedIntoAFixedBufferAsText) {
  // The short message fits whole; the 2000-byte one forces the 1024-character cut.
  for (const std::string& message : {std::string("Out of memory"), std::string(2000, 'm')}) {
    // The spare 16 bytes are filled with '#' so that any byte written past the returned length
    // shows up as a changed sentinel.
    std::vector<char> buffer(kFailureReportMaxLength + 16, '#');
    const std::size_t length =
        FormatFailureReport(buffer.data(), "EOutOfMemory", "insertquote", 0x5FE5, message);
    EXPECT_EQ(std::string(buffer.data(), length),
              FailureReportText("EOutOfMemory", "insertquote", 0x5FE5, message));
    EXPECT_LE(length, kFailureReportMaxLength);
    EXPECT_EQ(std::string(buffer.data() + length, buffer.size() - length),
              std::string(buffer.size() - length, '#'))
        << "written past the report";
  }
}

}  // namespace
}  // namespace insertquote
