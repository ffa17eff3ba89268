#pragma once

#include <string>
#include <vector>

namespace insertquote {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// One run of the tool over its arguments (the program's name left out);
// returns the exit status.
int Run(const std::vector<std::string>& arguments);

// Writes the usage text to standard output, ignoring any error.
void PrintUsage();

}  // namespace insertquote
