#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "platform/fd_posix.h"
#include "platform/files.h"
#include "platform/read_ahead_posix.h"
#include "platform/result_posix.h"
#include "quote/failure.h"

namespace insertquote::platform {

namespace {

// A regular file at least this large is read ahead by a second thread:
// for a smaller one, starting it and touching its buffers costs more.
constexpr off_t kReadAheadFrom = 8 << 20;
// The thread reads in pieces at least this large, to make few calls; the
// caller takes smaller pieces of them when it asks for less.
constexpr std::size_t kReadAheadPiece = 256 * 1024;

[[noreturn, gnu::always_inline]] inline void FailRead() {
  Raise(FailureKind::kReadError, std::string(kReadErrorMessage));
}

// An input file (or pipe, or device) read from start to end of stream.
class InputFile final : public InputStream {
 public:
  InputFile(Fd fd, bool read_ahead) : fd_(std::move(fd)), read_ahead_(read_ahead) {}

  std::string_view Read(std::size_t most) override {
    if (read_ahead_) StartReadAhead(most);
    if (ahead_) {
      std::string_view bytes;
      if (!ahead_->Next(most, bytes)) FailRead();
      return bytes;
    }
    if (most > capacity_) {
      buffer_.reset(new char[most]);  // left uninitialised: a small file touches few pages
      capacity_ = most;
    }
    while (true) {
      const ssize_t n = read(fd_.get(), buffer_.get(), most);
      if (n >= 0) return std::string_view(buffer_.get(), static_cast<std::size_t>(n));
      if (errno != EINTR) FailRead();
    }
  }

 private:
  void StartReadAhead(std::size_t piece_size) {
    read_ahead_ = false;
    auto ahead = std::make_unique<ReadAhead>(fd_.get(), std::max(piece_size, kReadAheadPiece));
    if (ahead->Start()) ahead_ = std::move(ahead);
  }

  Fd fd_;
  bool read_ahead_;
  std::unique_ptr<ReadAhead> ahead_;  // after fd_: stopped before the file is closed
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace

std::unique_ptr<InputStream> SystemFiles::OpenInput(const std::string& path, bool alone) {
  Fd fd = OpenAt(AT_FDCWD, path.c_str(), O_RDONLY);
  if (!fd.valid()) Raise(FailureKind::kFOpenError, CannotOpenMessage(path));
  struct stat info;
  if (fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
    Raise(FailureKind::kFOpenError, CannotOpenMessage(path));
  }
  const bool regular = S_ISREG(info.st_mode);
  if (regular) posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // Only a regular file: its reads never wait for a writer, so the thread
  // can always be stopped. Not beside a result being written: that has
  // a thread of its own, and three busy threads are slower on two cores.
  return std::make_unique<InputFile>(std::move(fd),
                                     alone && regular && info.st_size >= kReadAheadFrom);
}

std::unique_ptr<PendingResult> SystemFiles::CreateResult(const std::string& path) {
  // Told first: the path would otherwise lead to the file behind the
  // descriptor, which must not be replaced.
  if (const std::optional<int> descriptor = DescriptorNamedBy(path)) {
    return CreateDescriptorResult(path, *descriptor);
  }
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
