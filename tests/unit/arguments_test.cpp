/*
 * Checks how the driver cuts a command line into arguments, and how it turns argv into arguments
 * after the program name. The first table runs SplitCommandLine over lines with quotes, blanks,
 * control bytes and high bytes. The second table checks that ShapeOfArguments, the count and help
 * flag taken straight from argv, matches the list ArgumentsAfterProgramName builds from the same
 * argv.
 */
#include "driver/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace insertquote {
namespace {

using Args = std::vector<std::string>;

struct SplitCase {
  // Becomes the test's name suffix, so it must be a unique identifier.
  const char* name;
  std::string line;
  Args arguments;
};

// The first word is always dropped as the program name. A quote switches quoting on or off
// anywhere in a word, so "a\"b c\"d\"e f\"g" gives "ab cde fg". A pair with nothing between it
// adds no argument.
const SplitCase kCommandLines[] = {
    {"ProgramNameOnly", "insertquote.exe", {}},
    {"EmptyLine", "", {}},
    {"ThreeWords", "iq.exe q.txt b.html r.html", {"q.txt", "b.html", "r.html"}},
    {"QuotedProgramName", "\"C:\\Program Files\\iq.exe\" a b c", {"a", "b", "c"}},
    {"TabsAndControlCharactersSeparate",
     "iq\ta\x01\x1f"
     "b \t c\r\n",
     {"a", "b", "c"}},
    {"EmptyPairAmongThreeIsNoArgument", "iq a \"\" b c", {"a", "b", "c"}},
    {"EmptyPairsInARowSkipped", "iq \"\"\"\" a", {"a"}},
    {"EmptyPairBeforeAWordIsSkipped", "iq \"\"a b", {"a", "b"}},
    {"QuotedPathWithBlanks", "iq \"my quotes.txt\" b r", {"my quotes.txt", "b", "r"}},
    {"QuoteOpenedMidWordRunsToTheNextBlank",
     "iq C:\\\"My Docs\"\\q.txt b",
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
  // argv ends in nullptr as main's does; argc counts only the five words before it.
  char* argv[] = {program, empty, a, empty, b, nullptr};
  EXPECT_EQ(ArgumentsAfterProgramName(5, argv), (Args{"a b", "-"}));
  EXPECT_EQ(ArgumentsAfterProgramName(1, argv), Args{});
}

// The shape of the arguments decides the way out when not even they can be
// built: it must agree with what the arguments, once built, would say.
struct ShapeCase {
  const char* name;
  // Arguments after the program name; each empty one is left out of count.
  std::vector<const char*> after_program;
  std::size_t count;
  // True only when exactly one non-empty argument is left and it is a help word, --version
  // included.
  bool help_request;
};

const ShapeCase kShapes[] = {
    {"None", {}, 0, false},
    {"Help", {"--help"}, 1, true},
    {"ShortHelp", {"-h"}, 1, true},
    {"Version", {"--version"}, 1, true},
    {"HelpAmongEmptyOnes", {"", "--help", ""}, 1, true},
    {"HelpWithAnother", {"--help", "x"}, 2, false},
    {"HelpAsAPrefixIsNoHelp", {"--helper"}, 1, false},
    {"ThreeFiles", {"q", "b", "r"}, 3, false},
    {"ThreeFilesAndEmptyOnes", {"", "q", "", "b", "r", ""}, 3, false},
    {"Four", {"q", "b", "r", "x"}, 4, false},
};

class ArgumentShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ArgumentShapeTest, CountsAndRecognisesHelp) {
  std::vector<std::string> words = {"insertquote"};
  for (const char* word : GetParam().after_program) words.emplace_back(word);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // The pointers point into words, which is not changed afterwards, so they stay valid for both
  // calls.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  const ArgumentShape shape = ShapeOfArguments(argc, argv.data());
  EXPECT_EQ(shape.count, GetParam().count);
  EXPECT_EQ(shape.help_request, GetParam().help_request);
  const Args built = ArgumentsAfterProgramName(argc, argv.data());
  EXPECT_EQ(built.size(), shape.count);
  // The flag must agree with IsHelpArgument applied to the built list.
  EXPECT_EQ(built.size() == 1 && IsHelpArgument(built[0]), shape.help_request);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentShapeTest, ::testing::ValuesIn(kShapes),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace insertquote
