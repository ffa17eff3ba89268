/*
 * Runs the tool on Windows. RunProgram quotes the program and each argument into one command line,
 * RunCommandLine widens it from the ANSI code page, and RunWideCommandLine starts the process with
 * pipes for standard output and error. Standard input is a pipe fed by a thread when bytes are
 * given, and NUL otherwise. The main thread reads output while one thread reads errors and a
 * watchdog terminates runs past their limit.
 */
#include "support/run_program_windows.h"

#include <windows.h>

#include <memory>
#include <stdexcept>

#include "support/run_program.h"
#include "support/system_thread_windows.h"

namespace insertquote::test {

std::string ToolPath() { return INSERTQUOTE_BINARY; }

namespace {

// This inheritable NUL handle is the child's standard input when no bytes are given, so its reads
// end at once.
HANDLE InheritableNull(DWORD access) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                     nullptr);
}

// child_reads names which end stays inheritable: true for standard input, where the child reads,
// and false for output and error pipes, where it writes.
void MakePipe(HANDLE& read_end, HANDLE& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("CreatePipe");
  // Only the child's end is inherited.
  SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
}

std::string ReadAll(HANDLE handle) {
  std::string bytes;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  return bytes;
}

// Each argument in double quotes: the tool's own splitting then hands it
// over unchanged (test paths hold no double quote).
std::string QuoteArgument(const std::string& argument) {
  return std::string(1, '"').append(argument).append(1, '"');
}

std::wstring WideFromCodePage(const std::string& bytes, UINT code_page) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  // The first call, with no buffer, returns the count needed, and the second fills it. Empty input
  // returns early because MultiByteToWideChar rejects a zero length.
  const int wide_size = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), wide_size);
  return wide;
}

}  // namespace

std::wstring WideFromUtf8(const std::string& utf8) { return WideFromCodePage(utf8, CP_UTF8); }

// The byte-string form goes through the ANSI code page, as CreateProcessA
// would take it.
RunResult RunCommandLine(const std::string& command_line, const RunOptions& options) {
  return RunWideCommandLine(WideFromCodePage(command_line, CP_ACP), options);
}

RunResult RunWideCommandLine(const std::wstring& command_line, const RunOptions& options) {
  HANDLE out_read, out_write, err_read, err_write, in_read = nullptr, in_write = nullptr;
  MakePipe(out_read, out_write, false);
  MakePipe(err_read, err_write, false);
  if (options.standard_input) MakePipe(in_read, in_write, true);
  const HANDLE null_in = InheritableNull(GENERIC_READ);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.standard_input ? in_read : null_in;
  // Even with a null output handle, out_write is made and then closed, so ReadAll on out_read
  // returns empty.
  startup.hStdOutput = options.close_standard_output ? nullptr : out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into its command-line buffer, so it gets a writable copy.
  std::wstring line = command_line;
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  // The parent drops its copies of the child's ends before reading. Were it to keep a writer open,
  // ReadAll would never see the end of the pipe. The handles are also closed before the throw when
  // the start failed.
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(null_in);
  if (in_read) CloseHandle(in_read);
  if (!started) throw std::runtime_error("CreateProcessW failed");

  std::unique_ptr<SystemThread> feeder;
  if (options.standard_input) {
    feeder = std::make_unique<SystemThread>([in_write, bytes = *options.standard_input] {
      DWORD n = 0;
      WriteFile(in_write, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
      CloseHandle(in_write);
    });
  }
  RunResult result;
  // A run that does not end in time is ended, which closes its pipes and
  // so ends the reads below: a hung run fails the test instead of hanging it.
  const auto limit = options.time_limit.value_or(std::chrono::milliseconds(120000));
  // WaitForSingleObject returns as soon as the process exits, so this thread only ends a run that
  // outlives its limit.
  SystemThread watchdog([&result, handle = process.hProcess, limit] {
    if (WaitForSingleObject(handle, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT) {
      result.timed_out = true;
      TerminateProcess(handle, 1);
    }
  });
  std::string standard_error;
  // Errors are read on their own thread while this one reads output, so a child that fills one
  // pipe while the other waits cannot stall both.
  SystemThread error_reader([&] { standard_error = ReadAll(err_read); });
  result.standard_output = ReadAll(out_read);
  error_reader.Join();
  if (feeder) feeder->Join();
  // The watchdog writes result.timed_out, and that flag is read only after this join.
  watchdog.Join();
  if (result.timed_out) result.standard_error = "[the run was killed at its time limit]\n";
  result.standard_error += standard_error;
  DWORD status = 0;
  // A terminated run reports 1, the code passed to TerminateProcess.
  GetExitCodeProcess(process.hProcess, &status);
  result.exit_status = static_cast<int>(status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(out_read);
  CloseHandle(err_read);
  return result;
}

RunResult RunProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
  // For arguments {"x", ""}, the line is "tool" "x" "" with each part in double quotes.
  std::string line = QuoteArgument(options.program.value_or(ToolPath()));
  for (const auto& argument : arguments) {
    // An empty argument is written as an empty pair, which the tool skips.
    line.append(1, ' ').append(QuoteArgument(argument));
  }
  return RunCommandLine(line, options);
}

}  // namespace insertquote::test
