#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fd_posix.h"
#include "platform/files.h"
#include "platform/result_posix.h"
#include "quote/failure.h"

namespace insertquote::platform {

namespace {

// An input file (or pipe, or device) read from start to end of stream.
class InputFile final : public InputStream {
 public:
  explicit InputFile(Fd fd) : fd_(std::move(fd)) {}

  std::size_t Read(char* buffer, std::size_t size) override {
    while (true) {
      const ssize_t n = read(fd_.get(), buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) Raise(FailureKind::kReadError, std::string(kReadErrorMessage));
    }
  }

 private:
  Fd fd_;
};

}  // namespace

std::unique_ptr<InputStream> SystemFiles::OpenInput(const std::string& path) {
  Fd fd = OpenAt(AT_FDCWD, path.c_str(), O_RDONLY);
  if (!fd.valid()) Raise(FailureKind::kFOpenError, CannotOpenMessage(path));
  struct stat info;
  if (fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
    Raise(FailureKind::kFOpenError, CannotOpenMessage(path));
  }
  if (S_ISREG(info.st_mode)) posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<InputFile>(std::move(fd));
}

std::unique_ptr<PendingResult> SystemFiles::CreateResult(const std::string& path) {
  struct stat existing;
  if (stat(path.c_str(), &existing) != 0) {
    // Missing (a new file, or a link to one) or not to be looked at: the
    // replacing result sorts out which.
    return CreateReplacingResult(path);
  }
  if (S_ISDIR(existing.st_mode)) FailCreate(path);
  // Devices, pipes and sockets cannot be replaced: they are written.
  if (!S_ISREG(existing.st_mode)) return CreateSpooledResult(path);
  return CreateReplacingResult(path);
}

}  // namespace insertquote::platform
