#pragma once

// The Windows side of fd_posix.h: an owned handle and the writes and
// copies every file of the tool goes through.

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace insertquote::platform {

// Owns a handle and closes it on every way out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.Release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  // Closes now; false when the system reports an error (the handle is
  // gone all the same).
  bool Close() {
    if (!valid()) return true;
    return CloseHandle(Release()) != FALSE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Virus scanners and indexers open files for a few milliseconds; a
// sharing violation is tried again for about a second before it counts.
inline constexpr int kSharingRetries = 20;
inline constexpr DWORD kSharingRetryDelayMs = 50;

inline bool IsSharingViolation(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Writes all of `bytes`, in pieces the system takes.
bool WriteAll(HANDLE handle, std::string_view bytes);

// Copies the whole of `from`, from its start, to `to`, `piece` bytes at a
// time.
bool CopyFromStart(HANDLE from, HANDLE to, std::size_t piece);

// Deletes a file, waiting out short sharing violations: a scanner that
// looks at a temporary file just made would otherwise leave it behind.
void DeleteWaitingOutSharing(const std::string& path);

}  // namespace insertquote::platform
