#include <windows.h>

#include <memory>
#include <string>

#include "platform/fd_windows.h"
#include "platform/files.h"
#include "platform/result_windows.h"
#include "quote/failure.h"

namespace insertquote::platform {

namespace {

// An input file (or pipe, or device) read from start to end of stream.
class InputFile final : public InputStream {
 public:
  explicit InputFile(Handle handle) : handle_(std::move(handle)) {}

  std::string_view Read(std::size_t most) override {
    const DWORD wanted = most > 0x40000000u ? 0x40000000u : static_cast<DWORD>(most);
    if (wanted > capacity_) {
      buffer_.reset(new char[wanted]);  // left uninitialised: a small file touches few pages
      capacity_ = wanted;
    }
    DWORD got = 0;
    if (ReadFile(handle_.get(), buffer_.get(), wanted, &got, nullptr)) {
      return std::string_view(buffer_.get(), got);
    }
    // The writer of a pipe has gone: that is the end of the stream.
    if (GetLastError() == ERROR_BROKEN_PIPE) return {};
    FailRead();
  }

 private:
  Handle handle_;
  std::unique_ptr<char[]> buffer_;
  DWORD capacity_ = 0;
};

}  // namespace

std::unique_ptr<InputStream> SystemFiles::OpenInput(const std::string& path,
                                                    InputReading /*reading*/) {
  // No sharing: while the tool reads a file, nobody else may have it open.
  Handle handle(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) Raise(FailureKind::kFOpenError, CannotOpenMessage(path));
  return std::make_unique<InputFile>(std::move(handle));
}

std::unique_ptr<PendingResult> SystemFiles::CreateResult(const std::string& path) {
  Handle existing(OpenForMetadata(path));
  if (!existing.valid()) {
    // Anything but a missing file (a missing directory, a directory, a
    // name the system refuses) cannot be created.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) FailCreate(path);
    return CreateReplacingResult(path, INVALID_HANDLE_VALUE);
  }
  switch (KindOf(existing.get())) {
    case FileKind::kDisk: return CreateReplacingResult(path, existing.get());
    case FileKind::kDeviceOrPipe: return CreateSpooledResult(path, sizes_);
    case FileKind::kUnknown: break;
  }
  FailCreate(path);
}

}  // namespace insertquote::platform
