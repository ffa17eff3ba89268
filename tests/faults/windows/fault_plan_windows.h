#pragma once

// What the fault harness and the hook library it loads into the tool share:
// which call to fail, and what the tool did. It lives in a named file
// mapping that the harness creates and the library opens at load.

#include <cstdint>

namespace insertquote::test::faults {

// The calls the library puts itself in front of. A fault is a call and the
// error it fails with; some calls fail in two ways, because the tool
// treats the two differently (tries again, or gives up).
enum class Call : std::uint32_t {
  kCreateFileAccessDenied,
  kCreateFileSharingViolation,
  kReadFile,
  kWriteFile,
  kFlushFileBuffers,
  kCloseHandle,
  kGetFileType,
  kGetFileInformationByHandle,
  kGetFinalPathNameByHandle,
  kSetFileAttributes,
  kMoveFileExAccessDenied,
  kMoveFileExWriteProtect,
  kDeleteFile,
  kGetTempPath,
  kGetTempFileName,
  kSetFilePointerEx,
  kMalloc,
  kCalloc,
  kRealloc,
  kCount
};

inline constexpr const char* kCallNames[] = {
    "CreateFileA (access denied)",
    "CreateFileA (sharing violation)",
    "ReadFile",
    "WriteFile",
    "FlushFileBuffers",
    "CloseHandle",
    "GetFileType",
    "GetFileInformationByHandle",
    "GetFinalPathNameByHandleA",
    "SetFileAttributesA",
    "MoveFileExA (access denied)",
    "MoveFileExA (write protected)",
    "DeleteFileA",
    "GetTempPathA",
    "GetTempFileNameA",
    "SetFilePointerEx",
    "malloc",
    "calloc",
    "realloc",
};
static_assert(sizeof kCallNames / sizeof kCallNames[0] == static_cast<std::size_t>(Call::kCount));

// The two ways of failing one function count the function's calls once:
// the second of such a pair shares the first one's counter.
inline constexpr Call CounterOf(Call call) {
  switch (call) {
    case Call::kCreateFileSharingViolation: return Call::kCreateFileAccessDenied;
    case Call::kMoveFileExWriteProtect: return Call::kMoveFileExAccessDenied;
    default: return call;
  }
}

struct SharedPlan {
  // Set by the harness before the tool runs.
  std::uint32_t main_offset;     // where the tool's main starts, from its load address
  std::uint32_t fail_call;       // a Call, or Call::kCount to fail nothing
  std::uint32_t fail_at;         // the number of the call to fail, from 1
  std::uint32_t also_fail_call;  // a second fault in the same run, or Call::kCount
  std::uint32_t also_fail_at;
  // Set by the library.
  std::uint32_t loaded;        // the library is in place and main is hooked
  std::uint32_t main_reached;  // counting started
  std::uint32_t failed;        // the planned call was failed
  std::uint32_t also_failed;   // the second planned call was failed
  std::uint32_t calls[static_cast<std::size_t>(Call::kCount)];  // from main on
  std::uint32_t boxes;  // message boxes shown (and answered)
  char box_title[256];
  char box_text[2048];
};

}  // namespace insertquote::test::faults
