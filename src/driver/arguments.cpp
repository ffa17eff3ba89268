#include "driver/arguments.h"

namespace insertquote {

namespace {

bool IsSeparator(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 32;
}

// Skips separators and empty pairs of double quotes before an argument.
std::size_t SkipToArgument(std::string_view line, std::size_t i) {
  while (i < line.size()) {
    if (IsSeparator(line[i])) {
      ++i;
    } else if (line.compare(i, 2, "\"\"") == 0) {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

bool IsHelpArgument(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "--version";
}

ArgumentShape ShapeOfArguments(int argc, char** argv) {
  ArgumentShape shape;
  const char* only = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i][0] != '\0') {
      ++shape.count;
      only = argv[i];
    }
  }
  shape.help_request = shape.count == 1 && IsHelpArgument(only);
  return shape;
}

std::vector<std::string> ArgumentsAfterProgramName(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i][0] != '\0') arguments.emplace_back(argv[i]);
  }
  return arguments;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  // The line ends at a NUL, as a C string does.
  line = line.substr(0, line.find('\0'));
  std::vector<std::string> arguments;
  std::size_t i = SkipToArgument(line, 0);
  while (i < line.size()) {
    std::string argument;
    bool quoted = false;
    for (; i < line.size() && (quoted || !IsSeparator(line[i])); ++i) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else {
        argument += line[i];
      }
    }
    // Only a lone double quote at the very end gives nothing here; like
    // the empty pairs, it makes no argument.
    if (argument.empty()) break;
    arguments.push_back(std::move(argument));
    i = SkipToArgument(line, i);
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace insertquote
