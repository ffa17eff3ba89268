#include <windows.h>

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

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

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

}  // namespace

// Windows programs without a console get no interrupt; a temporary file
// left by a killed run is recognisable by its name.
void InstallTemporaryFileCleanup() {}

// ---------------------------------------------------------------- input

InputFile InputFile::Open(const std::string& path) {
  // No sharing: while the tool reads a file, nobody else may have it open.
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Raise(FailureKind::kFOpenError, CannotOpenMessage(path));
  return InputFile(reinterpret_cast<std::intptr_t>(handle));
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (ReadFile(AsHandle(handle_), buffer, wanted, &got, nullptr)) return got;
  // The writer of a pipe has gone: that is the end of the stream.
  if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
  Raise(FailureKind::kReadError, std::string(kReadErrorMessage));
}

// ---------------------------------------------------------------- result

struct ResultFile::State {
  std::string path;       // as passed, for messages
  std::string target;     // the file that receives the result
  std::string temporary;  // empty when the target is written directly
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  bool replaces_existing = false;
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool committed = false;

  [[noreturn]] void FailCreate() const {
    Raise(FailureKind::kFCreateError, CannotCreateMessage(path));
  }
  [[noreturn]] void FailWrite() const {
    Raise(FailureKind::kWriteError, std::string(kWriteErrorMessage));
  }
  void CreateTemporary();
};

void ResultFile::State::CreateTemporary() {
  std::string base = BaseName(target);
  if (base.size() > 200) base.resize(200);
  const std::string prefix = DirectoryPrefix(target) + "." + base + ".insertquote-";
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned long long seed = GetTickCount64() * 2654435761u ^ GetCurrentProcessId();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      name += kDigits[(seed >> 33) % 36];
    }
    handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      temporary = name;
      return;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  FailCreate();
}

std::unique_ptr<ResultFile> ResultFile::Create(const std::string& path) {
  auto state = std::make_unique<State>();
  state->path = path;
  state->target = path;
  const HANDLE existing = OpenForMetadata(path);
  if (existing == INVALID_HANDLE_VALUE) {
    // Anything but a missing file (a missing directory, a directory, a
    // name the system refuses) cannot be created.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) state->FailCreate();
    state->CreateTemporary();
    return std::make_unique<ResultFile>(std::move(state));
  }
  const bool is_file = GetFileType(existing) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(existing, &info) != FALSE;
  if (is_file) state->target = FinalPath(existing, path);
  CloseHandle(existing);

  if (!is_file) {
    // Devices (NUL, CON) and pipes cannot be replaced: they are written.
    DWORD error = 0;
    state->handle = OpenExistingForWriting(path, error);
    if (state->handle == INVALID_HANDLE_VALUE) state->FailCreate();
    return std::make_unique<ResultFile>(std::move(state));
  }
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) state->FailCreate();
  state->replaces_existing = true;
  state->attributes = info.dwFileAttributes;
  state->CreateTemporary();
  return std::make_unique<ResultFile>(std::move(state));
}

ResultFile::ResultFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

ResultFile::~ResultFile() {
  if (state_->handle != INVALID_HANDLE_VALUE) CloseHandle(state_->handle);
  if (!state_->committed && !state_->temporary.empty()) DeleteFileA(state_->temporary.c_str());
}

void ResultFile::Write(std::string_view bytes) {
  if (!WriteAll(state_->handle, bytes)) state_->FailWrite();
}

void ResultFile::Commit() {
  State& s = *state_;
  if (s.temporary.empty()) {
    CloseHandle(s.handle);
    s.handle = INVALID_HANDLE_VALUE;
    s.committed = true;
    return;
  }
  if (!FlushFileBuffers(s.handle)) s.FailWrite();
  const bool closed = CloseHandle(s.handle);
  s.handle = INVALID_HANDLE_VALUE;
  if (!closed) s.FailWrite();
  // The replaced file's attributes (hidden, archive, ...) carry over.
  SetFileAttributesA(s.temporary.c_str(), s.attributes);
  if (s.replaces_existing) {
    // The inputs are closed now. A file that another program still holds
    // open must not be replaced under it: as with a direct write, that
    // fails once the holder has had its moment.
    DWORD error = 0;
    const HANDLE check = OpenExistingForWriting(s.target, error);
    if (check == INVALID_HANDLE_VALUE) {
      if (error != ERROR_FILE_NOT_FOUND) s.FailCreate();
    } else {
      CloseHandle(check);
    }
  }
  // Never MOVEFILE_COPY_ALLOWED: a copy between volumes is not atomic.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(s.temporary.c_str(), s.target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    const DWORD error = GetLastError();
    if (!(IsSharingViolation(error) || error == ERROR_ACCESS_DENIED) ||
        attempt == kSharingRetries) {
      s.FailCreate();
    }
    Sleep(kSharingRetryDelayMs);
  }
  s.committed = true;
}

}  // namespace insertquote::platform
