#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace insertquote {

// Whether an argument alone asks for help (or the version): --help, -h,
// --version.
bool IsHelpArgument(std::string_view argument);

// How many arguments follow the program's name (empty ones left out) and
// whether they are a help request, found without allocating memory. From
// the arguments as the C runtime split them.
struct ArgumentShape {
  std::size_t count = 0;
  bool help_request = false;
};
ArgumentShape ShapeOfArguments(int argc, char** argv);

// The arguments after the program's name, empty ones left out.
std::vector<std::string> ArgumentsAfterProgramName(int argc, char** argv);

// Splits a whole Windows command line into arguments and leaves out the
// first (the program's name as started):
// - characters 1 to 32 separate arguments, and a pair of double quotes
//   between arguments is skipped, so no argument is ever empty;
// - a double quote anywhere opens a quoted section that runs to the next
//   double quote or the end of the line; its blanks belong to the
//   argument and the quotes themselves are dropped;
// - a backslash is an ordinary character.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace insertquote
