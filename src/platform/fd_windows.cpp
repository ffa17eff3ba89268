/*
 * Writes, copies and deletes files through Windows handles: CopyFromStart rewinds its source and
 * passes each buffer it reads to WriteAll, which loops WriteFile until every byte is taken, and
 * DeleteWaitingOutSharing retries a refused delete.
 */
#include "platform/fd_windows.h"

#include <algorithm>
#include <memory>

namespace insertquote::platform {

bool WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    // A call that writes nothing counts as failure rather than looping forever.
    if (!WriteFile(handle, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool CopyFromStart(HANDLE from, HANDLE to, std::size_t piece) {
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) return false;
  const auto piece_size = static_cast<DWORD>(std::clamp<std::size_t>(piece, 1, 1u << 30));
  const std::unique_ptr<char[]> buffer(new char[piece_size]);
  while (true) {
    DWORD got = 0;
    if (!ReadFile(from, buffer.get(), piece_size, &got, nullptr)) return false;
    if (got == 0) return true;
    if (!WriteAll(to, std::string_view(buffer.get(), got))) return false;
  }
}

void DeleteWaitingOutSharing(const std::string& path) {
  for (int attempt = 0; !DeleteFileA(path.c_str()); ++attempt) {
    const DWORD error = GetLastError();
    // Other errors, such as a missing file, end at once; a busy file is tried kSharingRetries + 1
    // times, and failure is silent.
    if (!(IsSharingViolation(error) || error == ERROR_ACCESS_DENIED) ||
        attempt == kSharingRetries) {
      return;
    }
    Sleep(kSharingRetryDelayMs);
  }
}

}  // namespace insertquote::platform
