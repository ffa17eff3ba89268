#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/temporary_cleanup.h"
#include "quote/failure.h"

namespace insertquote::platform {

namespace {

// Virus scanners and indexers open files for a few milliseconds; a
// sharing violation is tried again for about a second before it counts.
constexpr int kSharingRetries = 20;
constexpr DWORD kSharingRetryDelayMs = 50;

bool IsSharingViolation(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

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
  bool Close() {
    if (!valid()) return true;
    return CloseHandle(Release()) != FALSE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Raise helpers that are always inlined, so that the raise address in the
// failure report is the place that called them.
[[noreturn, gnu::always_inline]] inline void FailCreate(const std::string& path) {
  Raise(FailureKind::kFCreateError, CannotCreateMessage(path));
}
[[noreturn, gnu::always_inline]] inline void FailWrite() {
  Raise(FailureKind::kWriteError, std::string(kWriteErrorMessage));
}

// The directory part of a path, with its separator; "" for a bare name.
std::string DirectoryPrefix(const std::string& path) {
  const std::size_t end = path.find_last_of("\\/:");
  return end == std::string::npos ? "" : path.substr(0, end + 1);
}

std::string BaseName(const std::string& path) {
  const std::size_t end = path.find_last_of("\\/:");
  return end == std::string::npos ? path : path.substr(end + 1);
}

bool WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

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

// Opens a device or a pipe for writing. Windows ignores share modes on
// devices, and other programs hold the null device or the console open all
// the time: asking for it alone gains nothing, and where the system does
// check share modes on it, the write would fail while they hold it.
HANDLE OpenDeviceForWriting(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opens a path for its metadata only: no read or write access, so no
// other opener's sharing mode (our own open template's included) stands in
// the way.
HANDLE OpenForMetadata(const std::string& path) {
  return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The path of the file an open handle refers to, links resolved; the
// given path when the system cannot tell.
std::string FinalPath(HANDLE handle, const std::string& fallback) {
  char buffer[32768];
  const DWORD n = GetFinalPathNameByHandleA(handle, buffer, sizeof buffer,
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= sizeof buffer) return fallback;
  return std::string(buffer, n);
}

// Copies the whole of `from`, from its start, to `to`, `piece` bytes at a
// time.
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
    Raise(FailureKind::kReadError, std::string(kReadErrorMessage));
  }

 private:
  Handle handle_;
  std::unique_ptr<char[]> buffer_;
  DWORD capacity_ = 0;
};

// A disk file (or a missing one), replaced by a rename at commit.
class ReplacingResult final : public PendingResult {
 public:
  explicit ReplacingResult(const std::string& path) : path_(path), target_(path) {}
  ~ReplacingResult() override {
    handle_.Close();
    if (!committed_ && !temporary_.empty()) DeleteFileA(temporary_.c_str());
  }
  ReplacingResult(const ReplacingResult&) = delete;
  ReplacingResult& operator=(const ReplacingResult&) = delete;

  void Prepare(HANDLE existing);
  void Write(std::string_view bytes) override {
    if (!WriteAll(handle_.get(), bytes)) FailWrite();
  }
  void Commit() override;

 private:
  void CreateTemporary();
  void CheckTargetNotHeld();

  std::string path_;       // as passed, for messages
  std::string target_;     // the file that receives the result
  std::string temporary_;  // registered for removal as soon as it exists
  DWORD attributes_ = FILE_ATTRIBUTE_NORMAL;
  bool replaces_existing_ = false;
  Handle handle_;
  bool committed_ = false;
};

void ReplacingResult::CreateTemporary() {
  std::string base = BaseName(target_);
  if (base.size() > 200) base.resize(200);
  const std::string prefix = DirectoryPrefix(target_) + "." + base + ".insertquote-";
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned long long seed = GetTickCount64() * 2654435761u ^ GetCurrentProcessId();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      name += kDigits[(seed >> 33) % 36];
    }
    temporary_.swap(name);
    handle_ = Handle(CreateFileA(temporary_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle_.valid()) return;
    temporary_.clear();
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  FailCreate(path_);
}

// `existing`: the target opened for its metadata, or no handle when there
// is no such file yet.
void ReplacingResult::Prepare(HANDLE existing) {
  if (existing != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(existing, &info)) FailCreate(path_);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) FailCreate(path_);
    target_ = FinalPath(existing, path_);
    replaces_existing_ = true;
    attributes_ = info.dwFileAttributes;
  }
  CreateTemporary();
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
  if (!FlushFileBuffers(handle_.get())) FailWrite();
  if (!handle_.Close()) FailWrite();
  // The replaced file's attributes (hidden, archive, ...) carry over.
  SetFileAttributesA(temporary_.c_str(), attributes_);
  if (replaces_existing_) CheckTargetNotHeld();
  // Never MOVEFILE_COPY_ALLOWED: a copy between volumes is not atomic.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(temporary_.c_str(), target_.c_str(),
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
  committed_ = true;
}

// A file in the temporary directory that the system deletes when it is
// closed, however the process ends.
Handle OpenUnnamedTemporary() {
  char directory[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof directory, directory);
  if (n == 0 || n > MAX_PATH || GetTempFileNameA(directory, "iq", 0, name) == 0) return Handle();
  return Handle(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

// A device (NUL, CON) or a pipe: it cannot be replaced, so it is opened and
// written only at commit.
class SpooledResult final : public PendingResult {
 public:
  SpooledResult(const std::string& path, const IoSizes& sizes) : path_(path), sizes_(sizes) {}

  // Results up to IoSizes::spool_memory_bound wait in memory; larger ones
  // in a file.
  void Write(std::string_view bytes) override {
    if (!spill_.valid() && memory_.size() + bytes.size() <= sizes_.spool_memory_bound) {
      memory_.append(bytes);
      return;
    }
    if (!spill_.valid()) {
      spill_ = OpenUnnamedTemporary();
      if (!spill_.valid()) FailWrite();
    }
    if (!WriteAll(spill_.get(), bytes)) FailWrite();
  }

  void Commit() override {
    Handle out(OpenDeviceForWriting(path_));
    // Written in place only while it is still no disk file.
    if (!out.valid() || GetFileType(out.get()) == FILE_TYPE_DISK) FailCreate(path_);
    if (!WriteAll(out.get(), memory_)) FailWrite();
    if (spill_.valid() && !CopyFromStart(spill_.get(), out.get(), sizes_.copy_piece)) FailWrite();
    if (!out.Close()) FailWrite();
  }

 private:
  std::string path_;  // as passed, for messages
  IoSizes sizes_;
  std::string memory_;
  Handle spill_;
};

}  // namespace

// Windows programs without a console get no interrupt; a temporary file
// left by a killed run is recognisable by its name.
void InstallTemporaryFileCleanup() {}

std::unique_ptr<InputStream> SystemFiles::OpenInput(const std::string& path, InputReading /*reading*/) {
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
    auto result = std::make_unique<ReplacingResult>(path);
    result->Prepare(INVALID_HANDLE_VALUE);
    return result;
  }
  if (GetFileType(existing.get()) != FILE_TYPE_DISK)
    return std::make_unique<SpooledResult>(path, sizes_);
  auto result = std::make_unique<ReplacingResult>(path);
  result->Prepare(existing.get());
  return result;
}

}  // namespace insertquote::platform
