#pragma once

#include <string>
#include <vector>

namespace insertquote {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The whole program after the process is set up: takes the arguments from
// the system and runs. Never ends in std::terminate: when memory runs out
// the usage path keeps its exit status (dropping the text it cannot
// build), and a run reports EOutOfMemory.
int Main(int argc, char** argv);

// One run of the tool over its arguments (the program's name left out);
// returns the exit status.
int Run(const std::vector<std::string>& arguments);

// Writes the usage text to standard output, ignoring any error, and
// dropping it when there is no memory to build it.
void PrintUsage();

}  // namespace insertquote
