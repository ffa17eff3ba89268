#include "driver/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace insertquote {
namespace {

using Args = std::vector<std::string>;

struct SplitCase {
  const char* name;
  std::string line;
  Args arguments;
};

const SplitCase kCommandLines[] = {
    {"ProgramNameOnly", "insertquote.exe", {}},
    {"EmptyLine", "", {}},
    {"ThreeWords", "iq.exe q.txt b.html r.html", {"q.txt", "b.html", "r.html"}},
    {"QuotedProgramName", "\"C:\\Program Files\\iq.exe\" a b c", {"a", "b", "c"}},
    {"TabsAndControlCharactersSeparate", "iq\ta\x01\x1f" "b \t c\r\n", {"a", "b", "c"}},
    {"EmptyPairAmongThreeIsNoArgument", "iq a \"\" b c", {"a", "b", "c"}},
    {"EmptyPairsInARowSkipped", "iq \"\"\"\" a", {"a"}},
    {"EmptyPairBeforeAWordIsSkipped", "iq \"\"a b", {"a", "b"}},
    {"QuotedPathWithBlanks", "iq \"my quotes.txt\" b r", {"my quotes.txt", "b", "r"}},
    {"QuoteOpenedMidWordRunsToTheNextBlank", "iq C:\\\"My Docs\"\\q.txt b",
     {"C:\\My Docs\\q.txt", "b"}},
    {"SeveralQuotedSectionsInOneArgument", "iq a\"b c\"d\"e f\"g", {"ab cde fg"}},
    {"UnclosedQuoteTakesTheRestOfTheLine", "iq a \"b c  d", {"a", "b c  d"}},
    {"LoneQuoteAtTheEndMakesNoArgument", "iq a b c \"", {"a", "b", "c"}},
    {"BackslashIsOrdinary", "iq a\\\"b c\" d", {"a\\b c", "d"}},
    {"TrailingBackslashKept", "iq dir\\ x", {"dir\\", "x"}},
    {"HighBytesAreArgumentCharacters", "iq \xE9t\xE9 \xFF", {"\xE9t\xE9", "\xFF"}},
    {"QuotedBlankIsAnArgument", "iq \" \" x", {" ", "x"}},
    {"FourWords", "iq a b c d", {"a", "b", "c", "d"}},
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, Splits) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitCommandLineTest, ::testing::ValuesIn(kCommandLines),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ArgumentsAfterProgramName, DropsProgramNameAndEmptyArguments) {
  char program[] = "insertquote";
  char empty[] = "";
  char a[] = "a b";
  char b[] = "-";
  char* argv[] = {program, empty, a, empty, b, nullptr};
  EXPECT_EQ(ArgumentsAfterProgramName(5, argv), (Args{"a b", "-"}));
  EXPECT_EQ(ArgumentsAfterProgramName(1, argv), Args{});
}

}  // namespace
}  // namespace insertquote
