/*
 * Windows path and handle helpers for results: they split a path at its last backslash, slash or
 * colon, open a file only for its metadata, ask for its final path and sort a handle by kind.
 */
#include <windows.h>

#include <string>

#include "platform/result_windows.h"

namespace insertquote::platform {

std::string DirectoryPrefix(const std::string& path) {
  // "C:name" gives "C:", and a name with no separator gives an empty prefix.
  const std::size_t end = path.find_last_of("\\/:");
  return end == std::string::npos ? "" : path.substr(0, end + 1);
}

std::string BaseName(const std::string& path) {
  const std::size_t end = path.find_last_of("\\/:");
  return end == std::string::npos ? path : path.substr(end + 1);
}

HANDLE OpenForMetadata(const std::string& path) {
  return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string FinalPath(HANDLE handle, const std::string& fallback) {
  char buffer[32768];
  const DWORD n = GetFinalPathNameByHandleA(handle, buffer, sizeof buffer,
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // Zero is a failure, and a count not below the buffer size is the size needed; both fall back.
  if (n == 0 || n >= sizeof buffer) return fallback;
  return std::string(buffer, n);
}

FileKind KindOf(HANDLE handle) {
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return FileKind::kDisk;
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE: return FileKind::kDeviceOrPipe;
    default: return FileKind::kUnknown;
  }
}

}  // namespace insertquote::platform
