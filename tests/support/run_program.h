#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace insertquote::test {

class ChildProcess;

struct RunOptions {
  // Extra environment entries, NAME=VALUE.
  std::vector<std::string> environment;
  // Bytes for standard input, through a pipe; none: a pipe with no writer.
  std::optional<std::string> standard_input;
  // Start the program with standard output closed.
  bool close_standard_output = false;
  // A file-size limit in bytes (POSIX only).
  std::optional<unsigned long long> file_size_limit;
  // An address-space limit in bytes (POSIX only).
  std::optional<unsigned long long> address_space_limit;
  // Run as this user (POSIX only, needs root).
  std::optional<unsigned> user_id;
  // Start in this directory (POSIX only).
  std::optional<std::string> working_directory;
  // Run this program instead of the tool.
  std::optional<std::string> program;
  // Put this before the program (a wrapper such as faketime).
  std::vector<std::string> wrapper;
  // Standard output is a pipe whose reading end is already closed
  // (POSIX only): every write to it fails with EPIPE, or raises SIGPIPE.
  bool broken_standard_output = false;
  // The run is killed after this long (POSIX only); none: RunTimeLimit().
  std::optional<std::chrono::milliseconds> time_limit;
  // Descriptors the program starts with (POSIX only): {its number there,
  // the test's descriptor}. They replace the standard streams set up
  // above (standard output is then not captured); the test's descriptors
  // must not be among the numbers given.
  std::vector<std::pair<int, int>> descriptors;
};

struct RunResult {
  int exit_status = -1;  // -1 when the program died of a signal
  int signal = 0;
  std::string standard_output;
  // What the program wrote; when the run could not start or was killed
  // at its time limit, a line saying so comes first, so that every
  // failing check that prints it shows why.
  std::string standard_error;
  std::string start_failure;  // why the program could not start, or ""
  bool timed_out = false;
};

// Runs the built tool with the given arguments and waits for it.
RunResult RunProgram(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Runs a whole command line as given, program name first (Windows only:
// there the program splits its command line itself).
RunResult RunCommandLine(const std::string& command_line, const RunOptions& options = {});

// The command that starts the tool with these arguments: the wrapper from
// INSERTQUOTE_TEST_WRAPPER (such as valgrind) first, when it is set.
std::vector<std::string> ToolCommand(const std::vector<std::string>& arguments);
bool UnderTestWrapper();

// Starts the tool without waiting (POSIX only); standard streams are the
// test's own. The guard kills and reaps it when the test ends.
std::unique_ptr<ChildProcess> SpawnTool(const std::vector<std::string>& arguments);

// Whether a program of this name is on the PATH (POSIX only).
bool HaveProgram(const std::string& name);

// Why the user could not run the tool on files in `directory`, or "" when
// it can (POSIX only). A run as another user starts a copy of the tool in
// a directory that every user can reach, since the build directory may
// lie where only its owner can enter (a checkout in /root, mode 0700);
// the directory of the files must be reachable too.
std::string WhyUserCannotRunIn(unsigned user_id, const std::string& directory);

// The path of the built tool, and its file name alone.
std::string ToolPath();
std::string ToolFileName();

}  // namespace insertquote::test
