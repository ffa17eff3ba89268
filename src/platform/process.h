#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace insertquote::platform {

// Makes the process safe to run: standard handles that are missing are
// put on the null device, and signals that would kill the tool in the
// middle of a write are dealt with.
void InitProcess();

// Where the C++ runtime gives up by aborting because it cannot allocate
// (on Windows: the per-thread storage of the first exception), the process
// ends through `end` instead. Elsewhere an abort means a broken program,
// and stays one.
void EndRuntimeAbortsWith(void (*end)());

// The whole command line as the system keeps it, on systems that hand a
// program one line to split itself; nothing where the system splits it.
std::optional<std::string> WholeCommandLine();

// The file name, without directory, of the running program's executable,
// as the system reports it (never taken from the command line).
std::string ProgramFileName();

// Appends bytes to standard output unchanged. Best effort: when there is
// no usable standard output, or a write fails, the bytes are dropped.
void WriteStandardOutput(std::string_view bytes);

// Shows the failure report to the user and returns once it has been
// shown (or could not be).
void ShowFailureReport(std::string_view title, std::string_view text);

// The time of day in UTC, in milliseconds since midnight (0 .. 86399999).
std::uint32_t MillisecondsSinceMidnightUtc();

// The value of an environment variable; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

// Where a code address lies: the file name of the module that holds it and
// its offset from the module's load address. Found without allocating
// memory, so that the report of exhausted memory can be made before
// anything else: the name lies in storage the platform keeps, valid until
// the next call.
struct CodeLocation {
  std::string_view module_file_name;
  std::uintptr_t offset = 0;
};
CodeLocation LocateCode(const void* address) noexcept;

}  // namespace insertquote::platform
