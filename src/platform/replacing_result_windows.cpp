#include <windows.h>

#include <memory>
#include <string>

#include "platform/fd_windows.h"
#include "platform/result_windows.h"
#include "platform/temporary_file_windows.h"
#include "quote/failure.h"

namespace insertquote::platform {

namespace {

// Opens an existing file for writing without sharing, as the direct write
// would, waiting out short sharing violations.
HANDLE OpenExistingForWriting(const std::string& path, DWORD& error) {
  for (int attempt = 0;; ++attempt) {
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    error = GetLastError();
    if (!IsSharingViolation(error) || attempt == kSharingRetries) return handle;
    Sleep(kSharingRetryDelayMs);
  }
}

class ReplacingResult final : public PendingResult {
 public:
  explicit ReplacingResult(const std::string& path) : path_(path), target_(path) {}

  void Prepare(HANDLE existing);
  void Write(std::string_view bytes) override {
    if (!WriteAll(temporary_.handle(), bytes)) FailWrite();
  }
  void Commit() override;

 private:
  void CheckTargetNotHeld();

  std::string path_;    // as passed, for messages
  std::string target_;  // the file that receives the result
  DWORD attributes_ = FILE_ATTRIBUTE_NORMAL;
  bool replaces_existing_ = false;
  TemporaryFile temporary_;
};

void ReplacingResult::Prepare(HANDLE existing) {
  if (existing != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(existing, &info)) FailCreate(path_);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) FailCreate(path_);
    target_ = FinalPath(existing, path_);
    replaces_existing_ = true;
    attributes_ = info.dwFileAttributes;
  }
  if (!temporary_.Create(target_)) FailCreate(path_);
}

// The inputs are closed now. A file that another program still holds open
// must not be replaced under it: as with a direct write, that fails once
// the holder has had its moment.
void ReplacingResult::CheckTargetNotHeld() {
  DWORD error = 0;
  Handle check(OpenExistingForWriting(target_, error));
  if (!check.valid() && error != ERROR_FILE_NOT_FOUND) FailCreate(path_);
}

void ReplacingResult::Commit() {
  if (!FlushFileBuffers(temporary_.handle())) FailWrite();
  if (!temporary_.Close()) FailWrite();
  if (replaces_existing_) {
    // The replaced file's attributes (hidden, archive, ...) carry over; a
    // replacement that would lose them leaves the old file in place.
    if (!SetFileAttributesA(temporary_.path().c_str(), attributes_)) FailCreate(path_);
    CheckTargetNotHeld();
  }
  // Never MOVEFILE_COPY_ALLOWED: a copy between volumes is not atomic.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(temporary_.path().c_str(), target_.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    const DWORD error = GetLastError();
    if (!(IsSharingViolation(error) || error == ERROR_ACCESS_DENIED) ||
        attempt == kSharingRetries) {
      FailCreate(path_);
    }
    Sleep(kSharingRetryDelayMs);
  }
  temporary_.Keep();
}

}  // namespace

std::unique_ptr<PendingResult> CreateReplacingResult(const std::string& path, HANDLE existing) {
  auto result = std::make_unique<ReplacingResult>(path);
  result->Prepare(existing);
  return result;
}

}  // namespace insertquote::platform
