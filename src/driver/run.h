#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace insertquote {

// Where the seed of the draw comes from: the clock's time of day and the
// environment's SOURCE_DATE_EPOCH, both read when a run starts its pass.
// The program reads them from the system; tests give their own.
struct SeedSources {
  std::uint32_t (*milliseconds_since_midnight_utc)();
  std::optional<std::string> (*source_date_epoch)();
};

// The whole program after the process is set up: takes the arguments from
// the system and runs. Never ends in std::terminate: when memory runs out
// the usage path keeps its exit status (dropping the text it cannot
// build), and a run reports EOutOfMemory.
int Main(int argc, char** argv, const SeedSources& seed_sources);

// One run of the tool over its arguments (the program's name left out);
// returns the exit status.
int Run(const std::vector<std::string>& arguments, const SeedSources& seed_sources);

}  // namespace insertquote
