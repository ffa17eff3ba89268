#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/fd_posix.h"
#include "platform/files.h"
#include "platform/helper_thread_posix.h"
#include "platform/read_ahead_posix.h"
#include "platform/result_posix.h"
#include "quote/failure.h"

namespace insertquote::platform {

namespace {

// An input file (or pipe, or device) read from start to end of stream.
class InputFile final : public InputStream {
 public:
  // `read_ahead_piece`: what a reading thread reads at a time; none when
  // the file is read by the caller alone. `read_alone_span`: see IoSizes.
  InputFile(Fd fd, std::size_t read_ahead_piece, std::size_t read_alone_span)
      : fd_(std::move(fd)),
        read_ahead_piece_(read_ahead_piece),
        read_alone_span_(read_alone_span) {}

  // With a reading thread, the caller takes the thread's pieces in place,
  // at most `most` bytes at a time: less where a piece ends.
  std::string_view Read(std::size_t most) override {
    if (read_ahead_piece_ > 0) StartReadAhead();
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
  void StartReadAhead() {
    auto ahead = std::make_unique<ReadAhead>(fd_.get(), std::exchange(read_ahead_piece_, 0),
                                             read_alone_span_);
    if (ahead->Start()) ahead_ = std::move(ahead);
  }

  Fd fd_;
  std::size_t read_ahead_piece_;
  std::size_t read_alone_span_;
  std::unique_ptr<ReadAhead> ahead_;  // after fd_: stopped before the file is closed
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace

std::unique_ptr<InputStream> SystemFiles::OpenInput(const std::string& path, InputReading reading) {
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
  const bool read_ahead =
      reading == InputReading::kAlone && regular && info.st_size >= 0 &&
      HelperThreadPays(static_cast<std::uint64_t>(info.st_size), sizes_.read_ahead_from);
  return std::make_unique<InputFile>(
      std::move(fd), read_ahead ? std::max<std::size_t>(sizes_.read_ahead_piece, 1) : 0,
      sizes_.read_alone_span);
}

std::unique_ptr<PendingResult> SystemFiles::CreateResult(const std::string& path) {
  // Told first: the path would otherwise lead to the file behind the
  // descriptor, which must not be replaced.
  if (const std::optional<int> descriptor = DescriptorNamedBy(path)) {
    return CreateDescriptorResult(path, *descriptor, sizes_);
  }
  struct stat existing;
  if (stat(path.c_str(), &existing) != 0) {
    // Missing (a new file, or a link to one) or not to be looked at: the
    // replacing result sorts out which.
    return CreateReplacingResult(path, sizes_);
  }
  if (S_ISDIR(existing.st_mode)) FailCreate(path);
  // Devices, pipes and sockets cannot be replaced: they are written.
  if (!S_ISREG(existing.st_mode)) return CreateSpooledResult(path, sizes_);
  return CreateReplacingResult(path, sizes_);
}

}  // namespace insertquote::platform
