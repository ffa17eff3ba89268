#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/fd_windows.h"
#include "platform/file_name.h"
#include "platform/process.h"
#include "platform/report_lines.h"

namespace insertquote::platform {

namespace {

// Standard output or error as the process got it; null when there is none,
// or the system says the handle it has is no handle. Any other doubt about
// it is left to the write, which fails harmlessly.
HANDLE UsableStandardHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() == ERROR_INVALID_HANDLE)
    return nullptr;
  return handle;
}

bool IsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

// The file name of a module, in storage kept until the next call: it is
// also needed for the report of exhausted memory, when nothing can be
// allocated.
std::string_view ModuleFileName(HMODULE module) noexcept {
  static char path[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  return FileNamePartWindows(std::string_view(path, n), IsLeadByte);
}

// Copies a text into a buffer of N bytes, cut to fit, NUL-terminated.
template <std::size_t N>
void CopyTerminated(std::string_view text, char (&out)[N]) noexcept {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

void (*g_end_abort)() = nullptr;

extern "C" void EndAbort(int) { g_end_abort(); }

}  // namespace

// The runtime's thread-local storage aborts when it cannot allocate; the
// C library's abort raises SIGABRT first, and the handler never returns.
void EndRuntimeAbortsWith(void (*end)()) {
  g_end_abort = end;
  std::signal(SIGABRT, &EndAbort);
}

void InitProcess() {
  // No "insert a disk" or "file not found" boxes from the system: every
  // error comes back to the tool as an error code.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::optional<std::string> WholeCommandLine() { return std::string(GetCommandLineA()); }

std::string ProgramFileName() { return std::string(ModuleFileName(nullptr)); }

void WriteStandardOutput(std::string_view bytes) {
  if (const HANDLE out = UsableStandardHandle(STD_OUTPUT_HANDLE)) {
    static_cast<void>(WriteAll(out, bytes));  // best effort
  }
}

void ShowFailureReport(std::string_view title, std::string_view text) {
  // A script that redirected standard error reads the report there too,
  // in the same form as on other systems.
  if (const HANDLE err = UsableStandardHandle(STD_ERROR_HANDLE)) {
    char report[2048];
    static_cast<void>(WriteAll(err, JoinReportLines(title, text, report)));  // best effort
  }
  char box_text[2048];
  char box_title[256];
  CopyTerminated(text, box_text);
  CopyTerminated(title, box_title);
  MessageBoxA(nullptr, box_text, box_title, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

std::uint32_t MillisecondsSinceMidnightUtc() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return ((now.wHour * 60u + now.wMinute) * 60u + now.wSecond) * 1000u + now.wMilliseconds;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  std::string value(64, '\0');
  while (true) {
    // The size given includes the terminating NUL; the length returned
    // does not, unless the buffer was too small. An empty value also
    // returns 0, and only the error code tells it from a missing one.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

CodeLocation LocateCode(const void* address) noexcept {
  HMODULE module = nullptr;
  if (address == nullptr || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCSTR>(address), &module)) {
    return {ModuleFileName(nullptr), 0};
  }
  return {ModuleFileName(module),
          reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module)};
}

}  // namespace insertquote::platform
